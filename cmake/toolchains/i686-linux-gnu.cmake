# SPDX-License-Identifier: MIT
# Cross build for i686 Linux (Debian's g++-i686-linux-gnu), run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARNWICK_CROSS_TRIPLE i686-linux-gnu)
set(TARNWICK_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
