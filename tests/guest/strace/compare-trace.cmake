# Runs a guest program under -strace with an empty environment and compares
# its standard error, each line without the leading process id, with a file
# in which @ADDR@ stands for any hexadecimal address (0x and digits) and
# @NUM@ for any decimal number (a descriptor, for example).
# Standard output goes to standard error as well, so that the order of the
# two streams is checked. Variables: EMULATOR, PROGRAM, EXPECTED, STATUS.
execute_process(
  COMMAND env -i ${EMULATOR} -strace ${PROGRAM}
  OUTPUT_VARIABLE out ERROR_VARIABLE out
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n${out}")
endif()
string(REGEX REPLACE "(^|\n)[0-9]+ " "\\1" trace "${out}")
file(READ ${EXPECTED} expected)
# A regular expression of the expected text: everything literal but @ADDR@.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${expected}")
string(REPLACE "@ADDR@" "0x[0-9a-f]+" pattern "${pattern}")
string(REPLACE "@NUM@" "[0-9]+" pattern "${pattern}")
if(NOT trace MATCHES "^${pattern}$")
  message(FATAL_ERROR "trace differs from ${EXPECTED}:\n${trace}")
endif()
