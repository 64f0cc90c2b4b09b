# The recording store and the browser contract: the recorder's logic that needs no web framework.
add_library(orvane_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RecordingStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingPayload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserContract.cpp)
target_include_directories(orvane_store PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_store PUBLIC orvane_platform_base)
orvane_target_options(orvane_store)
