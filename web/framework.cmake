# Sessions, forms, components, events, uploads, downloads and the page runtime (orvane_web),
# and the in-process test harness (orvane_web_harness).

# orvane_embed_text(<target> NAME <identifier> FILE <file>): makes the text of <file> available
# to <target> as `inline constexpr std::string_view <identifier>` in the header
# "embedded/<identifier>.h" (regenerated when the file changes).
set(ORVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/FormDefinitionEmbed.cmake CACHE INTERNAL "")
function(orvane_embed_text target)
  cmake_parse_arguments(E "" "NAME;FILE" "" ${ARGN})
  get_filename_component(in ${E_FILE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_${target})
  set(out ${dir}/embedded/${E_NAME}.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DNAME=${E_NAME} -P ${ORVANE_EMBED_SCRIPT}
    DEPENDS ${in} ${ORVANE_EMBED_SCRIPT}
    COMMENT "Embedding ${E_FILE}")
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

add_library(orvane_web STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WebStrings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Components.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebBaseForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormDefinition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RandomId.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageShell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebSessionRoutes.cpp)
orvane_target_options(orvane_web)
target_include_directories(orvane_web PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvane_web PUBLIC nlohmann_json::nlohmann_json Boost::headers OpenSSL::Crypto
                      Threads::Threads)
if(TARGET orvane_web_server)
  target_link_libraries(orvane_web PUBLIC orvane_web_server)
endif()
if(TARGET orvane_platform)
  target_link_libraries(orvane_web PUBLIC orvane_platform)
endif()

add_library(orvane_web_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/Harness.cpp)
orvane_target_options(orvane_web_harness)
target_link_libraries(orvane_web_harness PUBLIC orvane_web)

# The page runtime and themes, served at /assets/runtime/.
file(GLOB ORVANE_RUNTIME_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/client/*.js
     ${CMAKE_CURRENT_LIST_DIR}/client/*.css)
set(runtime_outputs)
foreach(f ${ORVANE_RUNTIME_FILES})
  get_filename_component(n ${f} NAME)
  set(o ${ORVANE_START_DIR}/assets/runtime/${n})
  add_custom_command(OUTPUT ${o} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${o} DEPENDS ${f})
  list(APPEND runtime_outputs ${o})
endforeach()
add_custom_target(orvane_web_runtime ALL DEPENDS ${runtime_outputs})
add_dependencies(orvane_web orvane_web_runtime)
