# 64-bit Arm Linux (aarch64, arm64) with Debian's g++-aarch64-linux-gnu, run
# under qemu-user (qemu-user-static):
#   cmake --workflow --preset aarch64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(D88UNPACK_TRIPLE aarch64-linux-gnu)
set(D88UNPACK_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
