# The 32-bit build (i386) with Debian's multilib compiler and the :i386 development packages.
# Usage: cmake -S . -B build-i386 -G Ninja --toolchain cmake/i386.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-m32")
endforeach()
# Libraries and CMake packages come from the i386 multiarch folder, never the host's.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_SYSTEM_LIBRARY_PATH /usr/lib/i386-linux-gnu /lib/i386-linux-gnu)
# The tests run the 32-bit programs directly (where the kernel cannot, scripts/setup --i386 has
# the system hand them to QEMU's user-mode emulator).
set(CMAKE_CROSSCOMPILING_EMULATOR "")
# Only the libraries that ship for both processors and their tests.
set(TAZLO_LIBRARIES_ONLY ON CACHE BOOL "" FORCE)
