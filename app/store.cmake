# The recording store, the owner of a recording folder and the browser contract: the recorder's
# logic that needs no web framework. It builds on platform/ alone (the "web_layering" test
# checks its includes), so the fuzz build links it without the web layer.
add_library(orvane_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RecordingStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingPayload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserContract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TakeLedger.cpp)
target_include_directories(orvane_store PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_store PUBLIC orvane_platform_base)
orvane_target_options(orvane_store)
# The payload decoder fills its result string without zero-filling it first, which needs
# std::string::resize_and_overwrite (C++23; libstdc++ 12 has it in -std=c++2b). The file builds
# as C++20 too, only slower.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/RecordingPayload.cpp PROPERTIES COMPILE_OPTIONS -std=c++2b)
endif()

