# The HTTPS server half of the web layer: listeners, TLS, static files, server-message pages,
# the server module base class and the route table that the framework fills.
add_library(orvane_web_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileReply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Compression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StaticFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TlsContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebServerModule.cpp)
orvane_target_options(orvane_web_server)
get_filename_component(ORVANE_REPO_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
target_include_directories(orvane_web_server PUBLIC ${ORVANE_REPO_ROOT})
target_link_libraries(orvane_web_server PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
                      Threads::Threads orvane_platform_base)
