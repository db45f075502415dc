# Stop in a function, look at registers and memory, step, change a register
# and a variable, run to the exit.
break choose_status
continue
printf "pc at choose_status: %d\n", $pc == (unsigned int) choose_status
printf "marker: %#x\n", marker
printf "message: %s\n", message
x/4xb &marker
printf "sp in the stack: %d\n", $sp > 0x10000 && $sp < 0xf7000000
stepi
printf "d0 after stepi: %d\n", $d0
printf "pc after stepi: choose_status+%d\n", $pc - (unsigned int) choose_status
set $d0 = 42
printf "d0 set: %d\n", $d0
set var marker = 0xcafef00d
printf "marker now: %#x\n", marker
x/2i $pc
continue
printf "exit code: %d\n", $_exitcode
