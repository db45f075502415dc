# cmake -DEMULATOR=<zorv-m68k> -DCHECK=<check> [-DPROGRAM=<guest> -DLOG=<file>] -P this
#   CHECK=unlinked  the emulator does not link libopcodes or libbfd: the loader
#                   would relocate them at every start
#   CHECK=log       in_asm and out_asm of a real guest run hold ColdFire and
#                   x86-64 instructions, the disassembler loaded on first use
if(CHECK STREQUAL "unlinked")
  execute_process(COMMAND readelf -d ${EMULATOR} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)")
    message(FATAL_ERROR "readelf -d ${EMULATOR} failed:\n${dynamic}")
  endif()
  if(dynamic MATCHES "NEEDED\\)[^\n]*lib(opcodes|bfd)")
    message(FATAL_ERROR "the emulator links the disassembler:\n${dynamic}")
  endif()
elseif(CHECK STREQUAL "log")
  file(REMOVE ${LOG})
  execute_process(COMMAND ${EMULATOR} -d in_asm,out_asm -D ${LOG} ${PROGRAM}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "status ${status}, standard error:\n${err}")
  endif()
  file(READ ${LOG} log)
  set(guest_line "IN: [^\n]*\n0x[0-9a-f]+:  (move|lea|jsr|link|clr)[a-z.]* ")
  set(host_line "OUT: \\[size=[0-9]+\\]\n0x[0-9a-f]+:  (mov|push|sub|add|lea|cmp|jmp|call)")
  if(NOT log MATCHES "${guest_line}" OR NOT log MATCHES "${host_line}")
    string(SUBSTRING "${log}" 0 2000 head)
    message(FATAL_ERROR "no guest or host disassembly in the log:\n${head}")
  endif()
else()
  message(FATAL_ERROR "unknown CHECK ${CHECK}")
endif()
