# Breakpoints set before the program starts its threads, stops in those
# threads and their registers, a step over a system call, two threads at one
# breakpoint.
break syscall_insn
break thread_work
continue
stepi
printf "pc after stepi: syscall_insn+%d\n", $pc - (unsigned int) &syscall_insn
continue
printf "pc at thread_work: %d\n", $pc == (unsigned int) thread_work
thread 1
printf "thread 1 at thread_work: %d\n", $pc == (unsigned int) thread_work
delete
break shared_work
continue
printf "pc at shared_work: %d\n", $pc == (unsigned int) shared_work
continue
printf "pc at shared_work: %d\n", $pc == (unsigned int) shared_work
delete
continue
