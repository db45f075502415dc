# Runs PROGRAM (with ARGS, a blank-separated string) under EMULATOR with the
# cpu log item, once with no guest register pinned to a host register (nor
# data registers in host registers at block ends) and once with five and
# four (settings of the same lengths, so that the guest's environment and
# stack are the same), each also with EXTRA (e.g.
# -singlestep): the logs of the CPU state at every return to the execution
# loop must be the same. Standard output goes to /dev/null in both runs: the
# guest's C library looks at what fstat says of it.
separate_arguments(args UNIX_COMMAND "${ARGS}")
separate_arguments(extra UNIX_COMMAND "${EXTRA}")
foreach(pinned 0 5)
  set(log ${WORK_DIR}/cpu-log-${pinned}.txt)
  if(pinned EQUAL 0)
    set(dregs 0)
  else()
    set(dregs 4)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ZORV_PINNED_REGS=${pinned} ZORV_PINNED_DREGS=${dregs} ${EMULATOR}
                          ${extra} -d cpu -D ${log}
                          ${PROGRAM} ${args}
                  OUTPUT_FILE /dev/null RESULT_VARIABLE status_${pinned})
  file(READ ${log} log_${pinned})
endforeach()
if(NOT status_0 EQUAL 0 OR NOT status_5 EQUAL 0)
  message(FATAL_ERROR "exit statuses ${status_0} and ${status_5}")
endif()
string(LENGTH "${log_0}" length)
if(length LESS 1000 OR NOT log_0 STREQUAL log_5)
  message(FATAL_ERROR "cpu logs differ (or are empty): ${WORK_DIR}/cpu-log-*.txt")
endif()
