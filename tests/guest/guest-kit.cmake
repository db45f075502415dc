# Guest test kit: ColdFire Linux programs built with Debian's m68k cross
# compiler, for tests that run them under zorv-m68k.  Included by
# tests/CMakeLists.txt before the test areas, so that every area can call:
#
#   zorv_guest_program(<name> <flavour> [NEWLIB] [NO_CHECK] <sources>...
#                      [COMPILE_OPTIONS <opt>...] [OBJECTS <object>...])
#   zorv_guest_program_all(<base> [NEWLIB] <sources>...)   -> <base>-<flavour>
#   zorv_guest_test(<test> <program> [MODELS <model>...] [ARGS <arg>...]
#                   [ENV <NAME=VALUE>...] [CLEAR_ENV] [STDIN <file>]
#                   [EXPECT_STDOUT <file>] [EXPECT_STDERR <file>] [IGNORE_STDERR]
#                   [EXPECT_STATUS <n> | EXPECT_SIGNAL <n>]
#                   [HOST_REFERENCE <sources>...] [EMULATOR_OPTIONS <opt>...]
#                   [TIMEOUT <seconds>])
#
# Flavours: 5206e (ISA A, runs on every model), 5208 (ISA A+, soft-float;
# m5208 and any), 5475 (ISA B with FPU and EMAC; cfv4e and any).  See
# tests/guest/README.md.

include_guard(GLOBAL)
include(ExternalProject)
include(ProcessorCount)

set(ZORV_GUEST_KIT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZORV_GUEST_BIN ${CMAKE_BINARY_DIR}/guest-kit)

option(ZORV_GUEST_RUN "Register the tests that run guest programs under zorv-m68k" ON)
# newlib takes minutes to build per flavour; a second build tree of the same
# sources can take the installs of a first one instead.
set(ZORV_GUEST_NEWLIB_FROM "" CACHE PATH
    "Build tree whose guest-kit newlib installs this tree uses instead of building its own")

find_program(ZORV_GUEST_CC m68k-linux-gnu-gcc REQUIRED)
find_program(ZORV_GUEST_AR m68k-linux-gnu-ar REQUIRED)
find_program(ZORV_GUEST_RANLIB m68k-linux-gnu-ranlib REQUIRED)
find_program(ZORV_GUEST_TAR tar REQUIRED)
find_program(ZORV_GUEST_MAKE NAMES make gmake REQUIRED)
set(ZORV_NEWLIB_TARBALL /usr/src/newlib/newlib-3.3.0.tar.xz CACHE FILEPATH "newlib source tarball")
set(ZORV_GCC_TARBALL /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz CACHE FILEPATH "GCC source tarball (for libgcc)")
foreach(tarball ${ZORV_NEWLIB_TARBALL} ${ZORV_GCC_TARBALL})
  if(NOT EXISTS ${tarball})
    message(FATAL_ERROR "Guest test kit: ${tarball} is missing (./setup installs it)")
  endif()
endforeach()

# The m68k kernel's headers, for the compile-time check of the glue's
# kernel-side definitions (no code is built from them).
find_path(ZORV_GUEST_KERNEL_INCLUDE asm/stat.h PATHS /usr/m68k-linux-gnu/include
          NO_DEFAULT_PATH REQUIRED)
execute_process(COMMAND ${ZORV_GUEST_CC} -print-file-name=include
                OUTPUT_VARIABLE ZORV_GUEST_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ZORV_GUEST_LAUNCHER "")
if(CCACHE_PROGRAM)
  set(ZORV_GUEST_LAUNCHER ${CCACHE_PROGRAM})
endif()
ProcessorCount(ZORV_GUEST_JOBS)
if(ZORV_GUEST_JOBS EQUAL 0)
  set(ZORV_GUEST_JOBS 4)
endif()

set(ZORV_GUEST_FLAVOURS 5206e 5208 5475)
set(ZORV_GUEST_MODELS_5206e m5206 m5208 cfv4e any)
set(ZORV_GUEST_MODELS_5208 m5208 any)
set(ZORV_GUEST_MODELS_5475 cfv4e any)

# Code for every flavour: no headers or libraries of the Linux toolchain
# (its glibc and libgcc are 680x0 code), no jump tables inside .text (so
# that every word of an executable section is an instruction), no PIE.
set(ZORV_GUEST_BASE_FLAGS -O2 -g -fno-jump-tables -fno-pie -fno-stack-protector
    -fno-asynchronous-unwind-tables -nostdinc -isystem ${ZORV_GUEST_GCC_INCLUDE})
# newlib is a bare-metal C library: it must not see the Linux target macros.
set(ZORV_GUEST_NEWLIB_DEFINES -U__linux__ -U__linux -Ulinux -U__gnu_linux__
    -U__unix__ -U__unix -Uunix)
set(ZORV_GUEST_LINK_FLAGS -static -nostdlib -no-pie -Wl,-z,noexecstack
    -Wl,--no-warn-rwx-segments)

# The host-side tools: the provenance checker and the test driver.
add_executable(zorv-guest-check ${ZORV_GUEST_KIT_DIR}/tools/zorv-guest-check.cpp)
target_link_libraries(zorv-guest-check PRIVATE ${ZORV_OPCODES})
add_executable(zorv-guest-run ${ZORV_GUEST_KIT_DIR}/tools/zorv-guest-run.cpp)

# Compiles guest SOURCE for FLAVOUR into OUT_OBJECT.
function(zorv_guest_compile out_object flavour source)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "OPTIONS;DEPENDS")
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(dir ${out_object} DIRECTORY)
  file(RELATIVE_PATH shown ${CMAKE_BINARY_DIR} ${out_object})
  add_custom_command(
    OUTPUT ${out_object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${ZORV_GUEST_LAUNCHER} ${ZORV_GUEST_CC} -mcpu=${flavour} ${ZORV_GUEST_BASE_FLAGS}
            ${arg_OPTIONS} -MD -MF ${out_object}.d -c ${source} -o ${out_object}
    DEPENDS ${source} ${arg_DEPENDS}
    DEPFILE ${out_object}.d
    COMMENT "Building guest object ${shown}"
    VERBATIM COMMAND_EXPAND_LISTS)
endfunction()

# Archives OBJECTS into OUT_ARCHIVE (rebuilt from scratch each time).
function(zorv_guest_archive out_archive)
  add_custom_command(
    OUTPUT ${out_archive}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out_archive}
    COMMAND ${ZORV_GUEST_AR} rcs ${out_archive} ${ARGN}
    DEPENDS ${ARGN}
    VERBATIM)
endfunction()

# libgcc sources, extracted once from Debian's gcc-12-source tarball.
set(ZORV_GCC_SRC ${ZORV_GUEST_BIN}/gcc-src/gcc-12.2.0)
set(ZORV_GCC_MEMBERS libgcc/libgcc2.c libgcc/libgcc2.h libgcc/config/m68k/lb1sf68.S
    libgcc/config/m68k/fpgnulib.c include/longlong.h)
list(TRANSFORM ZORV_GCC_MEMBERS PREPEND ${ZORV_GCC_SRC}/ OUTPUT_VARIABLE ZORV_GCC_FILES)
list(TRANSFORM ZORV_GCC_MEMBERS PREPEND gcc-12.2.0/ OUTPUT_VARIABLE ZORV_GCC_TAR_MEMBERS)
add_custom_command(
  OUTPUT ${ZORV_GCC_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORV_GUEST_BIN}/gcc-src
  COMMAND ${ZORV_GUEST_TAR} -xJmf ${ZORV_GCC_TARBALL} -C ${ZORV_GUEST_BIN}/gcc-src ${ZORV_GCC_TAR_MEMBERS}
  DEPENDS ${ZORV_GCC_TARBALL}
  COMMENT "Extracting the libgcc sources"
  VERBATIM)

# The libgcc routines ColdFire code calls.  lb1sf68.S: 32-bit multiply and
# divide and, without FPU, the soft-float arithmetic and comparisons;
# fpgnulib.c: soft-float conversions; libgcc2.c: 64-bit arithmetic, bit
# counts and the conversions between floating point and 64-bit integers.
set(ZORV_LB1SF68_INT _mulsi3 _udivsi3 _divsi3 _umodsi3 _modsi3)
set(ZORV_LB1SF68_FLOAT _double _float _floatex _eqdf2 _nedf2 _gtdf2 _gedf2 _ltdf2 _ledf2
    _eqsf2 _nesf2 _gtsf2 _gesf2 _ltsf2 _lesf2)
set(ZORV_LIBGCC2_MEMBERS _muldi3 _negdi2 _lshrdi3 _ashldi3 _ashrdi3 _cmpdi2 _ucmpdi2
    _absvsi2 _absvdi2 _addvsi3 _addvdi3 _subvsi3 _subvdi3 _mulvsi3 _mulvdi3 _negvsi2 _negvdi2
    _ffssi2 _ffsdi2 _clz _clzsi2 _clzdi2 _ctzsi2 _ctzdi2 _popcount_tab _popcountsi2
    _popcountdi2 _paritysi2 _paritydi2 _powisf2 _powidf2 _mulsc3 _muldc3 _divsc3 _divdc3
    _bswapsi2 _bswapdi2 _clrsbsi2 _clrsbdi2 _divdi3 _moddi3 _divmoddi4 _udivdi3 _umoddi3
    _udivmoddi4 _fixunssfsi _fixunsdfsi _fixsfdi _fixdfdi _fixunssfdi _fixunsdfdi _floatdisf
    _floatdidf _floatundisf _floatundidf)

set(ZORV_RUNTIME ${ZORV_GUEST_KIT_DIR}/runtime)
set(ZORV_GLUE ${ZORV_GUEST_KIT_DIR}/newlib-glue)
set(ZORV_NEWLIB_SRC ${ZORV_GUEST_BIN}/newlib-src/newlib-salsa)
add_custom_command(
  OUTPUT ${ZORV_NEWLIB_SRC}/configure
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZORV_GUEST_BIN}/newlib-src
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORV_GUEST_BIN}/newlib-src
  COMMAND ${ZORV_GUEST_TAR} -xJmf ${ZORV_NEWLIB_TARBALL} -C ${ZORV_GUEST_BIN}/newlib-src
  COMMAND ${CMAKE_COMMAND} -DNEWLIB_SRC=${ZORV_NEWLIB_SRC}
          -P ${ZORV_GUEST_KIT_DIR}/newlib-glue/return-pointer-in-a0.cmake
  DEPENDS ${ZORV_NEWLIB_TARBALL} ${ZORV_GUEST_KIT_DIR}/newlib-glue/return-pointer-in-a0.cmake
  COMMENT "Extracting the newlib sources"
  VERBATIM)
add_custom_target(zorv-guest-newlib-source DEPENDS ${ZORV_NEWLIB_SRC}/configure)

foreach(flavour ${ZORV_GUEST_FLAVOURS})
  set(out ${ZORV_GUEST_BIN}/${flavour})
  set(runtime_flags -ffreestanding -I${ZORV_RUNTIME})

  # Freestanding layer: crt0, the two start-up variants, system calls, output.
  zorv_guest_compile(${out}/crt0.o ${flavour} ${ZORV_RUNTIME}/crt0.S)
  zorv_guest_compile(${out}/start-freestanding.o ${flavour} ${ZORV_RUNTIME}/start-freestanding.c
                     OPTIONS ${runtime_flags} -Wall -Wextra)
  set(fs_objects)
  foreach(src syscall.S initial-stack.c output.c)
    get_filename_component(stem ${src} NAME_WE)
    zorv_guest_compile(${out}/fs/${stem}.o ${flavour} ${ZORV_RUNTIME}/${src}
                       OPTIONS ${runtime_flags} -Wall -Wextra)
    list(APPEND fs_objects ${out}/fs/${stem}.o)
  endforeach()
  zorv_guest_archive(${out}/libzorv-guest.a ${fs_objects})

  # libgcc for this CPU.
  set(gcc_objects)
  set(gcc_flags -fbuilding-libgcc -I${ZORV_GUEST_KIT_DIR}/libgcc -I${ZORV_GCC_SRC}/libgcc
      -I${ZORV_GCC_SRC}/include)
  set(lb1sf68 ${ZORV_LB1SF68_INT})
  if(NOT flavour STREQUAL "5475")
    list(APPEND lb1sf68 ${ZORV_LB1SF68_FLOAT})
    zorv_guest_compile(${out}/libgcc/fpgnulib.o ${flavour} ${ZORV_GCC_SRC}/libgcc/config/m68k/fpgnulib.c
                       OPTIONS ${gcc_flags} DEPENDS ${ZORV_GCC_FILES})
    list(APPEND gcc_objects ${out}/libgcc/fpgnulib.o)
  endif()
  foreach(member ${lb1sf68})
    zorv_guest_compile(${out}/libgcc/lb1sf68${member}.o ${flavour} ${ZORV_GCC_SRC}/libgcc/config/m68k/lb1sf68.S
                       OPTIONS -DL${member} DEPENDS ${ZORV_GCC_FILES})
    list(APPEND gcc_objects ${out}/libgcc/lb1sf68${member}.o)
  endforeach()
  foreach(member ${ZORV_LIBGCC2_MEMBERS})
    zorv_guest_compile(${out}/libgcc/libgcc2${member}.o ${flavour} ${ZORV_GCC_SRC}/libgcc/libgcc2.c
                       OPTIONS ${gcc_flags} -DL${member} DEPENDS ${ZORV_GCC_FILES})
    list(APPEND gcc_objects ${out}/libgcc/libgcc2${member}.o)
  endforeach()
  zorv_guest_archive(${out}/libzorv-gcc.a ${gcc_objects})

  # newlib (libc and libm only), configured for the bare m68k-elf target with
  # this CPU.  Its m68k setjmp is dropped for the kit's own.
  set(newlib_install ${out}/newlib/install)
  if(ZORV_GUEST_NEWLIB_FROM)
    set(newlib_install ${ZORV_GUEST_NEWLIB_FROM}/guest-kit/${flavour}/newlib/install)
  endif()
  set(newlib_lib ${newlib_install}/m68k-elf/lib)
  if(ZORV_GUEST_NEWLIB_FROM)
    foreach(archive libc.a libm.a)
      if(NOT EXISTS ${newlib_lib}/${archive})
        message(FATAL_ERROR "Guest test kit: ${newlib_lib}/${archive} is missing "
                "(build it first: ninja -C ${ZORV_GUEST_NEWLIB_FROM} zorv-guest-newlib-${flavour})")
      endif()
    endforeach()
    add_custom_target(zorv-guest-newlib-${flavour})
  else()
    string(JOIN " " newlib_cc ${ZORV_GUEST_LAUNCHER} ${ZORV_GUEST_CC} -mcpu=${flavour}
           -nostdinc -isystem ${ZORV_GUEST_GCC_INCLUDE})
    string(JOIN " " newlib_cflags -O2 -g -fno-jump-tables -fno-stack-protector
           -fno-asynchronous-unwind-tables ${ZORV_GUEST_NEWLIB_DEFINES})
    set(tools)
    foreach(tool AR AS LD NM RANLIB OBJDUMP STRIP READELF)
      string(TOLOWER ${tool} lower)
      list(APPEND tools ${tool}_FOR_TARGET=m68k-linux-gnu-${lower})
    endforeach()
    ExternalProject_Add(zorv-guest-newlib-${flavour}
      SOURCE_DIR ${ZORV_NEWLIB_SRC}
      BINARY_DIR ${out}/newlib/build
      INSTALL_DIR ${newlib_install}
      PREFIX ${out}/newlib
      DOWNLOAD_COMMAND ""
      DEPENDS zorv-guest-newlib-source
      CONFIGURE_COMMAND ${ZORV_NEWLIB_SRC}/configure --target=m68k-elf --prefix=<INSTALL_DIR>
        --disable-multilib --disable-nls --disable-newlib-supplied-syscalls
        --enable-newlib-io-long-long --enable-newlib-io-c99-formats
        "CC_FOR_TARGET=${newlib_cc}" "CFLAGS_FOR_TARGET=${newlib_cflags}" ${tools}
      # Installing is part of the build step, so that the installed archives
      # are the step's declared byproducts.
      BUILD_COMMAND ${ZORV_GUEST_MAKE} -j${ZORV_GUEST_JOBS} all-target-newlib
        COMMAND ${ZORV_GUEST_MAKE} install-target-newlib
        COMMAND ${ZORV_GUEST_AR} d ${newlib_lib}/libc.a lib_a-setjmp.o
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${newlib_lib}/libc.a ${newlib_lib}/libm.a
      LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON
      EXCLUDE_FROM_ALL ON)
  endif()
  set(ZORV_GUEST_NEWLIB_INCLUDE_${flavour} ${newlib_install}/m68k-elf/include)
  set(ZORV_GUEST_NEWLIB_LIBC_${flavour} ${newlib_lib}/libc.a)

  # The kit's Linux glue for newlib: system calls, start-up, setjmp.  Its
  # record layouts, flags and signal numbers are first checked against the
  # kernel's headers.
  set(abi_stamp ${out}/glue/linux-abi-check.stamp)
  add_custom_command(
    OUTPUT ${abi_stamp}
    COMMAND ${ZORV_GUEST_CC} -mcpu=${flavour} -fsyntax-only -Wall -Wextra -nostdinc
            -isystem ${ZORV_GUEST_GCC_INCLUDE} -isystem ${ZORV_GUEST_KERNEL_INCLUDE}
            ${ZORV_GLUE}/linux-abi-check.c
    COMMAND ${CMAKE_COMMAND} -E touch ${abi_stamp}
    DEPENDS ${ZORV_GLUE}/linux-abi-check.c ${ZORV_GLUE}/linux-abi.h
    COMMENT "Checking the glue's kernel definitions for ${flavour}"
    VERBATIM)
  set(glue_objects)
  foreach(src linux-syscalls.c errno-map.c signal-map.c start-newlib.c setjmp.S)
    get_filename_component(stem ${src} NAME_WE)
    zorv_guest_compile(${out}/glue/${stem}.o ${flavour} ${ZORV_GLUE}/${src}
      OPTIONS -isystem ${newlib_install}/m68k-elf/include ${ZORV_GUEST_NEWLIB_DEFINES}
              -I${ZORV_RUNTIME} -Wall -Wextra
      DEPENDS ${newlib_lib}/libc.a ${abi_stamp})
    list(APPEND glue_objects ${out}/glue/${stem}.o)
  endforeach()
  zorv_guest_archive(${out}/libzorv-newlib-glue.a ${glue_objects})
  add_custom_target(zorv-guest-linux-abi-check-${flavour} ALL DEPENDS ${abi_stamp})

  set(ZORV_GUEST_RUNTIME_${flavour}
      ${out}/crt0.o ${out}/start-freestanding.o ${out}/libzorv-guest.a ${out}/libzorv-gcc.a)
  set(ZORV_GUEST_NEWLIB_RUNTIME_${flavour}
      ${out}/crt0.o ${out}/libzorv-newlib-glue.a ${out}/libzorv-guest.a
      ${newlib_lib}/libc.a ${newlib_lib}/libm.a ${out}/libzorv-gcc.a)
  add_custom_target(zorv-guest-runtime-${flavour} DEPENDS ${ZORV_GUEST_RUNTIME_${flavour}})
  add_custom_target(zorv-guest-newlib-runtime-${flavour} DEPENDS ${ZORV_GUEST_NEWLIB_RUNTIME_${flavour}})
  add_dependencies(zorv-guest-newlib-runtime-${flavour} zorv-guest-newlib-${flavour})
endforeach()

function(zorv_guest_check_flavour flavour)
  if(NOT flavour IN_LIST ZORV_GUEST_FLAVOURS)
    message(FATAL_ERROR "Unknown guest flavour '${flavour}' (one of: ${ZORV_GUEST_FLAVOURS})")
  endif()
endfunction()

# A link puts crt0 first, then the other start-up objects and the program's
# objects, then the libraries as a group: splits a runtime list into those.
function(zorv_guest_split_runtime runtime out_crt0 out_start_objects out_libraries)
  list(POP_FRONT runtime crt0)
  set(start_objects)
  set(libraries)
  foreach(item ${runtime})
    if(item MATCHES "\\.a$")
      list(APPEND libraries ${item})
    else()
      list(APPEND start_objects ${item})
    endif()
  endforeach()
  set(${out_crt0} ${crt0} PARENT_SCOPE)
  set(${out_start_objects} ${start_objects} PARENT_SCOPE)
  set(${out_libraries} ${libraries} PARENT_SCOPE)
endfunction()

# Builds the guest program NAME (file m68k/NAME in the current binary directory) for FLAVOUR
# from C and assembly sources.  NEWLIB links the C library and its start-up;
# without it the program is freestanding (zorv-guest.h).  The link writes a
# map, and the program is kept only when zorv-guest-check accepts it;
# NO_CHECK skips that (for programs that are meant to fail the check).
function(zorv_guest_program name flavour)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NEWLIB;NO_CHECK" "" "COMPILE_OPTIONS;OBJECTS")
  zorv_guest_check_flavour(${flavour})
  set(sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "zorv_guest_program(${name}): no sources")
  endif()
  # Programs live in m68k/ so that their paths do not clash with the target names.
  set(obj_dir ${CMAKE_CURRENT_BINARY_DIR}/m68k/${name}.objs)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/m68k/${name})
  set(options -I${ZORV_RUNTIME} ${arg_COMPILE_OPTIONS})
  set(deps)
  if(arg_NEWLIB)
    list(PREPEND options -isystem ${ZORV_GUEST_NEWLIB_INCLUDE_${flavour}} ${ZORV_GUEST_NEWLIB_DEFINES})
    set(runtime ${ZORV_GUEST_NEWLIB_RUNTIME_${flavour}})
    set(deps ${ZORV_GUEST_NEWLIB_LIBC_${flavour}})
  else()
    list(PREPEND options -ffreestanding)
    set(runtime ${ZORV_GUEST_RUNTIME_${flavour}})
  endif()
  set(objects)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME)
    zorv_guest_compile(${obj_dir}/${stem}.o ${flavour} ${src} OPTIONS ${options} DEPENDS ${deps})
    list(APPEND objects ${obj_dir}/${stem}.o)
  endforeach()
  foreach(obj ${arg_OBJECTS})
    get_filename_component(obj ${obj} ABSOLUTE)
    list(APPEND objects ${obj})
  endforeach()
  zorv_guest_split_runtime("${runtime}" crt0 start_objects libraries)
  set(check_command)
  if(NOT arg_NO_CHECK)
    set(check_command COMMAND $<TARGET_FILE:zorv-guest-check> --cpu ${flavour} --map ${program}.map
                      ${program}.unchecked)
  endif()
  file(RELATIVE_PATH shown ${CMAKE_BINARY_DIR} ${program})
  add_custom_command(
    OUTPUT ${program}
    BYPRODUCTS ${program}.map
    COMMAND ${ZORV_GUEST_CC} -mcpu=${flavour} ${ZORV_GUEST_LINK_FLAGS} -Wl,-Map=${program}.map
            -o ${program}.unchecked ${crt0} ${start_objects} ${objects}
            -Wl,--start-group ${libraries} -Wl,--end-group
    ${check_command}
    COMMAND ${CMAKE_COMMAND} -E rename ${program}.unchecked ${program}
    DEPENDS ${crt0} ${start_objects} ${objects} ${libraries} zorv-guest-check
    COMMENT "Linking guest program ${shown}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${name} ALL DEPENDS ${program})
  set_target_properties(${name} PROPERTIES ZORV_GUEST_FILE ${program} ZORV_GUEST_FLAVOUR ${flavour})
  if(NOT arg_NO_CHECK)
    add_test(NAME guest-provenance-${name}
             COMMAND zorv-guest-check --cpu ${flavour} --map ${program}.map ${program})
    set_tests_properties(guest-provenance-${name} PROPERTIES LABELS guest)
  endif()
endfunction()

# The same sources for every flavour: targets <base>-5206e, <base>-5208, <base>-5475.
function(zorv_guest_program_all base)
  foreach(flavour ${ZORV_GUEST_FLAVOURS})
    zorv_guest_program(${base}-${flavour} ${flavour} ${ARGN})
  endforeach()
endfunction()

# Registers one CTest test <test>-<model> per model that runs PROGRAM under
# zorv-m68k -cpu <model> and compares its standard output, standard error
# and exit status (or terminating signal).  Expected values come from
# EXPECT_* or, for a plain C program, from HOST_REFERENCE: the same sources
# built for the host and run with the same arguments, input and environment.
# Registered only when ZORV_GUEST_RUN is ON (the default).
function(zorv_guest_test test program)
  cmake_parse_arguments(PARSE_ARGV 2 arg "CLEAR_ENV;IGNORE_STDERR"
    "STDIN;EXPECT_STDOUT;EXPECT_STDERR;EXPECT_STATUS;EXPECT_SIGNAL;TIMEOUT"
    "MODELS;ARGS;ENV;HOST_REFERENCE;HOST_OPTIONS;EMULATOR_OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zorv_guest_test(${test}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${program})
    message(FATAL_ERROR "zorv_guest_test(${test}): ${program} is not a guest program (define it first)")
  endif()
  get_target_property(guest_file ${program} ZORV_GUEST_FILE)
  get_target_property(flavour ${program} ZORV_GUEST_FLAVOUR)
  set(models ${arg_MODELS})
  if(NOT models)
    set(models ${ZORV_GUEST_MODELS_${flavour}})
  endif()
  foreach(model ${models})
    if(NOT model IN_LIST ZORV_GUEST_MODELS_${flavour})
      message(FATAL_ERROR "zorv_guest_test(${test}): the ${flavour} flavour does not run on ${model}")
    endif()
  endforeach()
  if(NOT ZORV_GUEST_RUN)
    return()
  endif()

  set(driver_options)
  if(arg_HOST_REFERENCE)
    set(reference ${test}-host-reference)
    add_executable(${reference} ${arg_HOST_REFERENCE})
    target_compile_options(${reference} PRIVATE ${arg_HOST_OPTIONS})
    target_link_libraries(${reference} PRIVATE m)
    list(LENGTH arg_ARGS nargs)
    math(EXPR nwords "${nargs} + 1")
    list(APPEND driver_options --reference ${nwords} $<TARGET_FILE:${reference}> ${arg_ARGS}
         --reference-argv0 ${guest_file})
  endif()
  foreach(file STDIN EXPECT_STDOUT EXPECT_STDERR)
    if(arg_${file})
      get_filename_component(path ${arg_${file}} ABSOLUTE)
      string(TOLOWER ${file} option)
      string(REPLACE "_" "-" option ${option})
      list(APPEND driver_options --${option} ${path})
    endif()
  endforeach()
  if(DEFINED arg_EXPECT_STATUS)
    list(APPEND driver_options --expect-status ${arg_EXPECT_STATUS})
  endif()
  if(DEFINED arg_EXPECT_SIGNAL)
    list(APPEND driver_options --expect-signal ${arg_EXPECT_SIGNAL})
  endif()
  if(arg_IGNORE_STDERR)
    list(APPEND driver_options --ignore-stderr)
  endif()
  if(arg_CLEAR_ENV)
    list(APPEND driver_options --clear-env)
  endif()
  foreach(setting ${arg_ENV})
    list(APPEND driver_options --env ${setting})
  endforeach()
  if(arg_TIMEOUT)
    list(APPEND driver_options --timeout ${arg_TIMEOUT})
  endif()

  foreach(model ${models})
    set(command $<TARGET_FILE:zorv-m68k> -cpu ${model} ${arg_EMULATOR_OPTIONS} ${guest_file} ${arg_ARGS})
    list(LENGTH command nwords)
    add_test(NAME ${test}-${model}
             COMMAND zorv-guest-run ${driver_options} --run ${nwords} ${command}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Every block's ops get the translator's argument check.
    set_tests_properties(${test}-${model} PROPERTIES LABELS guest ENVIRONMENT ZORV_CHECK_OPS=1)
  endforeach()
endfunction()
