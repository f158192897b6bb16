# SPDX-License-Identifier: MIT
# Runs PROGRAM (with arguments it must ignore), through EMULATOR when one is
# given (its arguments separated by "|"), and checks that it prints exactly
# the EXPECTED file on standard output, nothing on standard error, and exits
# 0. A console in text mode, as on Windows, ends each line with CR LF;
# execute_process hands those line ends over as LF, so the lines match.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
  COMMAND ${emulator} ${PROGRAM} --help extra arguments
  OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "list_test exited with ${status}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "list_test wrote to standard error:\n${errors}")
endif()
if(NOT actual STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/list_test_actual.txt "${actual}")
  message(FATAL_ERROR "list_test output differs from ${EXPECTED}; "
                      "it is in ${CMAKE_CURRENT_BINARY_DIR}/list_test_actual.txt")
endif()
