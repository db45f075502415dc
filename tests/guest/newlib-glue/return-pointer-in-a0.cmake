# newlib's m68k memcpy and memset follow the bare-metal convention and return
# the pointer in D0 only; code built by the Linux m68k compiler reads a
# returned pointer from A0. Make both return it in A0 as well.
# Run as: cmake -DNEWLIB_SRC=<extracted newlib tree> -P return-pointer-in-a0.cmake
foreach(file memcpy.S memset.S)
  set(path ${NEWLIB_SRC}/newlib/libc/machine/m68k/${file})
  file(READ ${path} text)
  set(old "\tmove.l\t4(sp),d0\t| return value\n")
  string(FIND "${text}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${path}: the return-value line to patch is missing")
  endif()
  string(REPLACE "${old}" "${old}\tmove.l\td0,a0\t| and in A0, as the Linux ABI wants\n" text "${text}")
  file(WRITE ${path} "${text}")
endforeach()
