# 64-bit IBM Z Linux (s390x), big-endian, with Debian's g++-s390x-linux-gnu,
# run under qemu-user (qemu-user-static):
#   cmake --workflow --preset s390x
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(D88UNPACK_TRIPLE s390x-linux-gnu)
set(D88UNPACK_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
