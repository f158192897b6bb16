# SPDX-License-Identifier: MIT
# Cross build for s390x Linux, big-endian (Debian's g++-s390x-linux-gnu), run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TARNWICK_CROSS_TRIPLE s390x-linux-gnu)
set(TARNWICK_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
