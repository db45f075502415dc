# The guest-versus-native benchmark's compute programs, built as guest
# programs of the kit (included from tests/guest/CMakeLists.txt, so they land
# in build/tests/guest/m68k/bench-<name>-<flavour>).  Each also runs in CTest
# on a small input, checked against its host build.  Rows: name, flavours,
# arguments of the small run (blank-separated).
set(bench_programs_dir ${CMAKE_CURRENT_LIST_DIR})
set(bench_programs
  "sha256|5475|16"
  "sort|5475|3000"
  "interp|5475|300"
  "strsearch|5475|16"
  "memcopy|5475|32 3"
  "matmul|5475 5208|12"
  "nbody|5475 5208|300"
  "embedded|5475|300"
  "arith64|5475|1"
  "script|5475|4|NO_CHECK COMPILE_OPTIONS -fjump-tables"
  "calls|5475|2"
  "signal-cost|5475|20000 0")
foreach(row ${bench_programs})
  string(REPLACE "|" ";" row ${row})
  list(GET row 0 name)
  list(GET row 1 flavours)
  list(GET row 2 small_args)
  separate_arguments(flavours)
  separate_arguments(small_args)
  set(program_options)
  list(LENGTH row fields)
  if(fields GREATER 3)
    list(GET row 3 program_options)
    separate_arguments(program_options)
  endif()
  foreach(flavour ${flavours})
    zorv_guest_program(bench-${name}-${flavour} ${flavour} NEWLIB ${bench_programs_dir}/${name}.c
                       ${program_options})
    zorv_guest_test(guest-bench-${name}-${flavour} bench-${name}-${flavour} ARGS ${small_args}
                    HOST_REFERENCE ${bench_programs_dir}/${name}.c)
  endforeach()
endforeach()

# The guest JIT of bench/code-rewrite.py, which writes ColdFire code and so has
# no host build: checked here on functions over several pages.
zorv_guest_program(bench-code-rewrite-5475 5475 ${bench_programs_dir}/code-rewrite.c)
zorv_guest_test(guest-bench-code-rewrite bench-code-rewrite-5475 ARGS check 5000
                EXPECT_STDOUT ${PROJECT_SOURCE_DIR}/tests/guest/linux/ok.expected)
