# Bitmap, canvas, fonts and PNG encoding: what the QR encoder and the pictures the pages show draw
# with.
add_library(orvane_platform_graphics STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Bitmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Canvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Font.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Png.cpp)
orvane_target_options(orvane_platform_graphics)
target_include_directories(orvane_platform_graphics PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_platform_graphics PUBLIC PkgConfig::SPNG JPEG::JPEG Freetype::Freetype ZLIB::ZLIB)
