# Stop at the fifth pass of a loop that runs through chained blocks, look at
# its registers, step, change A0, run to the exit.
break loop_mark
ignore 1 4
continue
printf "d1 at the fifth stop: %d\n", $d1
printf "d0: %d\n", $d0
printf "d2: %d\n", $d2
printf "a0: %#x\n", $a0
stepi
printf "pc after stepi: loop_mark+%d\n", $pc - (unsigned int) loop_mark
printf "d1 after stepi: %d\n", $d1
set $a0 = $a0 + 27
delete
continue
printf "exit code: %d\n", $_exitcode
