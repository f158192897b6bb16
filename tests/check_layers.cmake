# SPDX-License-Identifier: MIT
# Fails when a layer of the library includes a header of a layer above it.
# The layers, lowest first: lists/ (lists and stores), search/ (sorts,
# searches, the index over a store), files/ (store files, which carry the
# index), tarnwick/ (the C++ face over all of them). A layer's headers and
# sources include from their own folder and the folders below, never from
# one above. The one exception is lists/list_file.h, kept for includes
# written before the store files moved up: it includes files/list_file.h
# and nothing else.
#   cmake -DROOT=FOLDER -P tests/check_layers.cmake
# ROOT is the source tree (the tests also hand it a tree that breaks the
# rule, to see it refused).
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=FOLDER -P check_layers.cmake")
endif()
set(layers lists search files tarnwick)
set(forwarding lists/list_file.h)
set(forwarded files/list_file.h)

set(problems "")
set(checked 0)
set(below "")
foreach(layer IN LISTS layers)
  list(APPEND below ${layer})
  file(GLOB_RECURSE sources RELATIVE ${ROOT}
    ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.hpp ${ROOT}/${layer}/*.c ${ROOT}/${layer}/*.cpp
    ${ROOT}/${layer}/*.in)
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
      if(source STREQUAL forwarding)
        if(NOT header STREQUAL forwarded)
          list(APPEND problems "${source} includes ${header}: it forwards to ${forwarded} alone")
        endif()
        continue()
      endif()
      if(NOT header MATCHES "/")
        continue()  # a system header, or one beside the file
      endif()
      string(REGEX REPLACE "/.*$" "" folder "${header}")
      list(FIND layers ${folder} is_layer)
      list(FIND below ${folder} is_below)
      if(is_layer GREATER -1 AND is_below EQUAL -1)
        list(APPEND problems "${source} includes ${header}, from ${folder}/, above ${layer}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no source found under ${ROOT} in any of ${layers}")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "includes that point up a layer:\n  ${text}")
endif()
list(JOIN layers ", " names)
message(STATUS "${checked} files of ${names}: every include points down")
