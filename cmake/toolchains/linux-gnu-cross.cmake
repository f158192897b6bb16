# SPDX-License-Identifier: MIT
# Shared by the Linux cross toolchains: Debian's cross compilers for
# TARNWICK_CROSS_TRIPLE, its sysroot, and qemu-user (TARNWICK_CROSS_QEMU) to
# run what is built, tests included. Only the sysroot is searched for
# libraries, headers and packages, so that nothing of the build machine's
# own (its GoogleTest, its optional dependencies) is taken by mistake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TARNWICK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARNWICK_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# -L points qemu's loader at the sysroot; the loader itself still looks for
# libraries in the build machine's own folders unless told otherwise, which
# matters where the build machine has libraries of the same architecture
# (its 32-bit x86 multilib libc).
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_CROSS_QEMU} -L /usr/${TARNWICK_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${TARNWICK_CROSS_TRIPLE}/lib)
