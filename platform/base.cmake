# Code page, number format, folder search, file names, moves and writes, random numbers, the log and
# percent-encoding: the small helpers with no graphics.
add_library(orvane_platform_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CodePage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NumberFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FolderSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Random.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Url.cpp)
target_include_directories(orvane_platform_base PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_platform_base PUBLIC Threads::Threads)
orvane_target_options(orvane_platform_base)
