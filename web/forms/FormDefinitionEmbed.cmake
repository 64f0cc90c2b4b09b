# Embeds a text file (a form definition) into a generated header as
#   inline constexpr std::string_view <NAME> = R"...";
# Run as: cmake -DIN=<file> -DOUT=<header> -DNAME=<identifier> -P FormDefinitionEmbed.cmake
file(READ ${IN} content)
string(FIND "${content}" ")orvane_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter )orvane_text\"")
endif()
set(text "// Generated from ${IN}; do not edit.\n#pragma once\n#include <string_view>\n")
string(APPEND text "inline constexpr std::string_view ${NAME} = R\"orvane_text(${content})orvane_text\";\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
