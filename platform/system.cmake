# Opening an address with the desktop's browser, and JPEG pictures.
add_library(orvane_platform_system STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ShellOpen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JpegImage.cpp)
orvane_target_options(orvane_platform_system)
get_filename_component(ORVANE_PLATFORM_REPO_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
target_include_directories(orvane_platform_system PUBLIC ${ORVANE_PLATFORM_REPO_ROOT})
target_link_libraries(orvane_platform_system PUBLIC JPEG::JPEG Threads::Threads)
