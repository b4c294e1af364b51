# Cross-compiling korva for 64-bit Windows with Debian's MinGW-w64 (the package
# g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The programs are linked statically (the C++ and GCC runtimes inside the .exe: they
# need nothing but the system's own DLLs) and carry the application manifest of
# cmake/windows/ (UTF-8 as their code page, long paths).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVA_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KORVA_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVA_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KORVA_MINGW_TRIPLE}-windres REQUIRED)

# Libraries and headers from the MinGW tree only; programs (cmake, python, wine) from the
# build machine. Packages from both: the only ones looked for are header-only or
# architecture-independent (CMake's own files).
set(CMAKE_FIND_ROOT_PATH /usr/${KORVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The static runtime: libstdc++, libgcc and winpthread go into each program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built for Windows run here under Wine (find_package(korva) and its
# korva_add_program() run korva.exe through it).
find_program(KORVA_WINE NAMES wine)
if(KORVA_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVA_WINE})
endif()
