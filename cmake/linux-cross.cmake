# What the Linux cross builds share (cmake/i686-linux-gnu.cmake,
# cmake/s390x-linux-gnu.cmake, cmake/aarch64-linux-gnu.cmake): Debian's
# cross compiler for D88UNPACK_TRIPLE, its C library in /usr/TRIPLE, and
# for a machine the kernel cannot run, qemu-user (qemu-user-static) as the
# emulator:
#   cmake --workflow --preset s390x
#
# The tests start d88unpack and a child program themselves, directly, through
# /bin/sh and bash (pipes, process substitution) and under strace. They need
# the kernel to hand a program of the target to qemu, as binfmt_misc does
# (qemu-user-static registers there; `update-binfmts --enable`): then every
# test runs as it would on the machine itself, unchanged. An emulator that
# the runner put in front of the programs it starts would reach none of the
# programs that the shell, bash or strace start, and those tests are the
# ones that check pipes and streams. CMAKE_CROSSCOMPILING_EMULATOR serves the
# rest: the test programs themselves, the listing of their tests and the
# programs the build runs (the sample), which work without binfmt_misc.
#
# QEMU_LD_PREFIX tells qemu where the target's dynamic loader and libraries
# are; given to the test programs, it reaches the programs they start.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${D88UNPACK_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${D88UNPACK_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${D88UNPACK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(D88UNPACK_QEMU)
  set(D88UNPACK_QEMU_LD_PREFIX /usr/${D88UNPACK_TRIPLE})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env;QEMU_LD_PREFIX=${D88UNPACK_QEMU_LD_PREFIX};${D88UNPACK_QEMU})
endif()
