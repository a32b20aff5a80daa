# 32-bit x86 Linux (i386) with Debian's g++-i686-linux-gnu. The x86-64
# kernel runs its programs itself, with the 32-bit C and C++ libraries of
# libc6-i386 and lib32stdc++6:
#   cmake --workflow --preset i386
set(CMAKE_SYSTEM_PROCESSOR i686)
set(D88UNPACK_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
