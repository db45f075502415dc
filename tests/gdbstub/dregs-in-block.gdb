# A second thread's signal stops every thread while the main thread runs a
# loop inside one block that keeps D0-D3 in host registers; read the main
# thread's D0-D3 (each pass adds 1 to them in turn, so that they differ by
# at most 1 in order), add 1000000 to each, run to the exit.
set var dregs_in_block = 1
handle SIGUSR2 stop print nopass
continue
thread 1
printf "in the loop: %d\n", $pc >= (unsigned int) dregs_loop_start && $pc < (unsigned int) dregs_loop_end
printf "passes made: %d\n", $d0 >= 100000
printf "in order: %d\n", $d0 >= $d1 && $d1 >= $d2 && $d2 >= $d3 && $d0 - $d3 <= 1
set $d0 = $d0 + 1000000
set $d1 = $d1 + 1000000
set $d2 = $d2 + 1000000
set $d3 = $d3 + 1000000
printf "d3 set: %d\n", $d3 >= 1100000
continue
printf "exit code: %d\n", $_exitcode
