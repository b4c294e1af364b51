# korva for Windows, built inside this build: korva.exe, korva-dis.exe and korva-lsp.exe
# (KORVA_WINDOWS_PROGRAMS), cross-compiled with Debian's MinGW-w64
# (cmake/mingw-w64-x86_64.cmake) in the build tree's windows/, from this same source tree,
# as part of the default build; tests/windows/ runs them under Wine against this build's own
# programs. "cpack" in windows/ makes the zip and the
# installer (cmake/install.cmake).
option(KORVA_WINDOWS "Cross-build the programs for Windows with MinGW-w64 and test them under Wine"
       ON)
if(NOT KORVA_WINDOWS OR WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(KORVA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
mark_as_advanced(KORVA_MINGW_CXX)
if(NOT KORVA_MINGW_CXX)
  if(KORVA_REQUIRE_TOOLS)
    message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix is missing: install the Debian package "
                        "g++-mingw-w64-x86-64-posix, or configure with -DKORVA_WINDOWS=OFF")
  endif()
  message(STATUS "MinGW-w64 not found: the build for Windows is left out (install the Debian "
                 "package g++-mingw-w64-x86-64-posix)")
  return()
endif()

include(ExternalProject)
set(KORVA_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
# The build for Windows makes only its programs (KORVA_WINDOWS_PROGRAMS): no tests, no
# page. It is built again with every build (BUILD_ALWAYS), which finds nothing to do when
# no source has changed; the top-level -j reaches it through make's jobserver.
ExternalProject_Add(windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KORVA_WINDOWS_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/windows-steps
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DKORVA_TESTS=OFF
    -DKORVA_WEB=OFF
    -DKORVA_WERROR=${KORVA_WERROR}
    -DKORVA_VSIX=${CMAKE_BINARY_DIR}/korva-zevx.vsix
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  EXCLUDE_FROM_ALL OFF)
