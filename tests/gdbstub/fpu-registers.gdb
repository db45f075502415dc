# The FPU register set: fp0 as a double both ways, fpcontrol read as 0.
set $fp0 = 2.5
printf "fp0: %f\n", $fp0
printf "fpcontrol: %d\n", $fpcontrol
info registers fp1
