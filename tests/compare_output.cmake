# SPDX-License-Identifier: MIT
# Runs PROGRAM (with arguments it must ignore, "--help extra arguments"
# unless ARGS says otherwise: -DARGS= for none), through EMULATOR when one
# is given (its arguments separated by "|"), and checks that it prints
# exactly the EXPECTED file on standard output, nothing on standard error,
# and exits 0. A console in text mode, as on Windows, ends each line with
# CR LF; execute_process hands those line ends over as LF, so the lines
# match.
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(NOT DEFINED ARGS)
  set(ARGS --help extra arguments)
endif()
get_filename_component(name ${PROGRAM} NAME_WE)
execute_process(
  COMMAND ${emulator} ${PROGRAM} ${ARGS}
  OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${name} exited with ${status}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${name} wrote to standard error:\n${errors}")
endif()
if(NOT actual STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_actual.txt "${actual}")
  message(FATAL_ERROR "${name} output differs from ${EXPECTED}; "
                      "it is in ${CMAKE_CURRENT_BINARY_DIR}/${name}_actual.txt")
endif()
