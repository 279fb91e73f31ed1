# Cross build for 64-bit Arm Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu), programs run under qemu-aarch64:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# `make arm64` and `make test-arm64` do this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's C and C++ libraries live in Debian's cross sysroot, the rest
# (lilv, libsndfile, Xlib, cairo) in the multiarch folders of Debian's arm64
# packages (dpkg --add-architecture arm64; liblilv-dev:arm64 ...), found
# through the target's pkg-config.  Programs of the build machine are never
# taken from there.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
# FORCE: a build folder configured before the target had its own libraries
# keeps the build machine's pkg-config in its cache otherwise.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target" FORCE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs, test discovery and build steps that run a built program
# go through user-mode emulation, with the sysroot as library path.  The C
# library comes from the sysroot too, the one that matches its loader:
# without LD_LIBRARY_PATH the loader would take the multiarch libc6:arm64
# that the arm64 packages bring, and a loader of one build with the C
# library of another hangs in the first fork or lock.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
