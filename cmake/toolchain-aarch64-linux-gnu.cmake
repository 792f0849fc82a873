# Cross build for 64-bit Arm Linux (Raspberry Pi, Jetson, Rockchip boards)
# on a Debian 12 x86-64 machine:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# Compiler: Debian's g++-aarch64-linux-gnu. Libraries: Debian's arm64
# packages installed through multiarch (dpkg --add-architecture arm64, then
# libspdlog-dev:arm64 and so on), which live in /usr/lib/aarch64-linux-gnu
# and /usr/include/aarch64-linux-gnu next to the machine's own. `tools/dev
# cross` installs all of it. Test programs run under qemu-user, so ctest
# works in the cross tree as in a native one.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELTOR_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELTOR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELTOR_CROSS_TRIPLE}-g++)

# Multiarch: find_package and find_library look in lib/aarch64-linux-gnu
# (CMake configs of GTest, benchmark, fmt, spdlog, the arm64 zlib).
set(CMAKE_LIBRARY_ARCHITECTURE ${VELTOR_CROSS_TRIPLE})

# The cross C library and the compiler's own run-time libraries sit under
# /usr/aarch64-linux-gnu, the multiarch packages under / itself. Build tools
# (the Python interpreter that reports the site directory and headers)
# come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTOR_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run arm64 programs (tests, benchmarks, try_run) under user-mode emulation.
# They load the multiarch arm64 C library (libc6:arm64, installed with the
# arm64 -dev packages: /lib/ld-linux-aarch64.so.1 and /lib/aarch64-linux-gnu)
# like every other arm64 library they use. Not "-L /usr/aarch64-linux-gnu":
# with it the cross package's C library (another build of the same version)
# is loaded next to the multiarch libraries, and threaded test programs hung
# in their first wait.
find_program(VELTOR_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VELTOR_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTOR_QEMU_AARCH64})
endif()
