# Finds libopcodes built for every architecture (binutils-multiarch-dev) and
# the name the dynamic loader knows it by (its SONAME), so that the emulator can
# load it on first use instead of linking it.
#   ZORV_OPCODES         the library file, for targets that link it
#   ZORV_OPCODES_SONAME  its SONAME, for dlopen
#   ZORV_OPCODES_FILE    the file it resolves to, for dlopen when the SONAME is
#                        not in the loader's search path
find_library(ZORV_OPCODES NAMES opcodes-multiarch)
if(NOT ZORV_OPCODES)
  message(FATAL_ERROR "libopcodes-multiarch not found: install binutils-multiarch-dev (./setup does)")
endif()
file(REAL_PATH ${ZORV_OPCODES} ZORV_OPCODES_FILE)
find_program(ZORV_READELF NAMES readelf HINTS ${CMAKE_READELF})
set(ZORV_OPCODES_SONAME "")
if(ZORV_READELF)
  execute_process(COMMAND ${ZORV_READELF} -d ${ZORV_OPCODES_FILE}
                  OUTPUT_VARIABLE opcodes_dynamic ERROR_QUIET RESULT_VARIABLE readelf_status)
  if(readelf_status EQUAL 0 AND opcodes_dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    set(ZORV_OPCODES_SONAME ${CMAKE_MATCH_1})
  endif()
endif()
if(ZORV_OPCODES_SONAME STREQUAL "")
  get_filename_component(ZORV_OPCODES_SONAME ${ZORV_OPCODES_FILE} NAME)
endif()
message(STATUS "libopcodes: ${ZORV_OPCODES_FILE} (loaded as ${ZORV_OPCODES_SONAME})")
