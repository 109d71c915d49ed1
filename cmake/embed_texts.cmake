cmake_minimum_required(VERSION 3.25)
# Build step: writes a header holding each file of a folder as a std::string_view named
# after the file's stem, in the given namespace. A file's text is its bytes without the one line
# break that ends the file, so a text that must not end in a line break can still live in a file
# that does. Run as
#   cmake -DTM_EMBED_DIR=<folder> -DTM_EMBED_NAMESPACE=<ns>
#         -DTM_EMBED_OUTPUT=<header> -P <this>

file(GLOB files RELATIVE "${TM_EMBED_DIR}" "${TM_EMBED_DIR}/*")
list(SORT files)
set(body "")
foreach(name IN LISTS files)
  string(REGEX REPLACE "\\.[^.]*$" "" stem "${name}")
  if(NOT stem MATCHES "^[a-z_][a-z0-9_]*$")
    message(FATAL_ERROR "${TM_EMBED_DIR}/${name}: a file name must be a C++ name plus extension")
  endif()
  file(READ "${TM_EMBED_DIR}/${name}" hex HEX)
  string(REGEX REPLACE "0a$" "" hex "${hex}")
  string(LENGTH "${hex}" digits)
  math(EXPR length "${digits} / 2")
  # Every byte escaped, so no byte of the text is taken for C++ syntax.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "// ${name}\ninline constexpr std::string_view ${stem}{\n    \"${escaped}\",\n    ${length}};\n\n")
endforeach()

set(text "// Generated from ${TM_EMBED_DIR} by cmake/embed_texts.cmake; edit those files instead.\n")
string(APPEND text "#pragma once\n#include <string_view>\n\nnamespace ${TM_EMBED_NAMESPACE} {\n\n")
string(APPEND text "${body}}  // namespace ${TM_EMBED_NAMESPACE}\n")
file(WRITE "${TM_EMBED_OUTPUT}" "${text}")
