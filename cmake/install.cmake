# Installation and packaging. On Linux and other POSIX hosts, laid out by GNUInstallDirs:
#   bin/                      korva, and korva-dis and korva-lsp where they are built
#   share/man/man1/           the man pages, compressed
#   share/doc/korva/          README.md, LICENSE, copyright, changelog.gz, and beside them
#                             the source tree's docs/ (the manual and its chapters, the
#                             manual's examples), examples/, the playground page and, under
#                             editors/, the VS Code extension's .vsix when it was built
#   share/vim/vimfiles/       the Vim files, where Debian's Vim finds them without setup
#   share/nvim/site/lua/      the Neovim module korva.lua, where Debian's Neovim finds it
#   share/cmake/korva/        the CMake package: find_package(korva), korva_add_program()
#   share/lintian/overrides/  lintian's overrides, only under the prefix /usr (the .deb)
# CPack builds a .deb (cpack -G DEB) and a .tar.gz from the same rules.
#
# In a build for Windows, one folder (the zip's, or the installer's C:\Program Files\korva):
#   bin/                      korva.exe, and korva-dis.exe and korva-lsp.exe where built
#   README.md, LICENSE, docs/ the manual as in the source tree, the man pages as text
#                             (docs/korva.1.txt, ...), examples/
#   editors/                  vim/, nvim/ and the VS Code extension's .vsix when given
#   cmake/                    the CMake package
# CPack builds a zip and an NSIS installer (cpack -G ZIP, cpack -G NSIS).
#
# Every rule installs what the build made: a program or a page that a partial build
# (such as the example target) did not make is left out, so that "cmake --install"
# works after any build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(KORVA_BIN_DIR bin)
  set(KORVA_DOC_DIR .)
  set(KORVA_MAN_DIR docs)
  set(KORVA_VIM_DIR editors/vim)
  set(KORVA_NVIM_DIR editors/nvim)
  set(KORVA_EDITORS_DIR editors)
  set(KORVA_CMAKE_DIR cmake)
else()
  set(KORVA_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(KORVA_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
  set(KORVA_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
  set(KORVA_VIM_DIR ${CMAKE_INSTALL_DATADIR}/vim/vimfiles)
  set(KORVA_NVIM_DIR ${CMAKE_INSTALL_DATADIR}/nvim/site)
  set(KORVA_EDITORS_DIR ${KORVA_DOC_DIR}/editors)
  set(KORVA_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/korva)
endif()
set(KORVA_STAGE ${CMAKE_BINARY_DIR}/install-files)
file(MAKE_DIRECTORY ${KORVA_STAGE})

# korva_install_if_built(FILE DESTINATION): FILE, when it exists at install time (a
# package that a target outside the default build makes); nothing, not even an empty
# directory, when it does not.
function(korva_install_if_built file destination)
  get_filename_component(name ${file} NAME)
  install(CODE "if(EXISTS \"${file}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"${file}\")
endif()")
endfunction()

# --- Programs -------------------------------------------------------------------------
install(TARGETS korva RUNTIME DESTINATION ${KORVA_BIN_DIR})
foreach(program korva-dis korva-lsp)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${KORVA_BIN_DIR} OPTIONAL)
  endif()
endforeach()

# --- Man pages and the changelog, compressed at configure time (gzip -9n, as Debian
# wants them), so that they are there whatever target was built; for Windows the man
# pages as plain text (groff), beside the manual's chapters ------------------------------
find_program(KORVA_GZIP gzip)
find_program(KORVA_GROFF groff)
mark_as_advanced(KORVA_GZIP KORVA_GROFF)

# korva_gzip(SOURCE OUTPUT): OUTPUT (a path ending in .gz) from SOURCE; reconfigures
# when SOURCE changes.
function(korva_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(name ${output} NAME)
  string(REGEX REPLACE "\\.gz$" "" plain ${name})
  configure_file(${source} ${KORVA_STAGE}/${plain} COPYONLY)
  execute_process(COMMAND ${KORVA_GZIP} -9nf ${KORVA_STAGE}/${plain} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
endfunction()

# What the man page NAME.1 is installed as, for the links of the installed documents.
if(WIN32)
  set(KORVA_MAN_SUFFIX .1.txt)
elseif(KORVA_GZIP)
  set(KORVA_MAN_SUFFIX .1.gz)
else()
  set(KORVA_MAN_SUFFIX .1)
endif()

foreach(page korva korva-dis korva-lsp)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page}.1)
  if(NOT EXISTS ${source})
    continue()
  endif()
  if(WIN32)
    if(NOT KORVA_GROFF)
      message(STATUS "groff not found: the man pages are not installed as text")
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND ${KORVA_GROFF} -man -Tutf8 -P-cbou ${source}
                    OUTPUT_FILE ${KORVA_STAGE}/${page}${KORVA_MAN_SUFFIX} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "groff failed on ${source}")
    endif()
    install(FILES ${KORVA_STAGE}/${page}${KORVA_MAN_SUFFIX} DESTINATION ${KORVA_MAN_DIR})
  elseif(KORVA_GZIP)
    korva_gzip(${source} ${KORVA_STAGE}/${page}.1.gz)
    install(FILES ${KORVA_STAGE}/${page}.1.gz DESTINATION ${KORVA_MAN_DIR})
  else()
    install(FILES ${source} DESTINATION ${KORVA_MAN_DIR})
  endif()
endforeach()

# The Debian changelog of this native package, its trailer naming the maintainer.
set(KORVA_DEB_MAINTAINER "The korva developers <korva-maintainers@example.org>"
    CACHE STRING "The maintainer named by the Debian package and its changelog")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${KORVA_STAGE}/changelog.src @ONLY)
file(STRINGS ${KORVA_STAGE}/changelog.src korva_changelog_top LIMIT_COUNT 1)
if(NOT korva_changelog_top MATCHES "^korva \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in has no entry for ${PROJECT_VERSION} at its top")
endif()
if(KORVA_GZIP AND NOT WIN32)
  korva_gzip(${KORVA_STAGE}/changelog.src ${KORVA_STAGE}/changelog.gz)
  install(FILES ${KORVA_STAGE}/changelog.gz DESTINATION ${KORVA_DOC_DIR})
endif()

# --- Documentation ---------------------------------------------------------------------
# The doc directory mirrors the source tree (README.md beside docs/ and examples/), so
# that the links of the README and of the manual's chapters resolve where they are
# installed. Their links to what is installed elsewhere, the man pages docs/NAME.1 and the
# README's editors/, are pointed there in the installed copies.

# korva_doc_page(SOURCE DEST_DIR UP): SOURCE, its man-page links rewritten, into the
# staged DEST_DIR (relative to the doc directory) and installed there; UP leads from
# there to the share directory; FROM_DOCS is what the page puts before a page name in a
# link to docs/NAME.1 ("docs/" from the README, "" from the chapters).
function(korva_doc_page source dest up from_docs)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  foreach(page korva korva-dis korva-lsp)
    if(WIN32) # beside the chapters
      set(installed "${from_docs}${page}${KORVA_MAN_SUFFIX}")
    else()
      set(installed "${up}man/man1/${page}${KORVA_MAN_SUFFIX}")
    endif()
    string(REPLACE "](${from_docs}${page}.1)" "](${installed})" text "${text}")
  endforeach()
  if(from_docs STREQUAL "docs/" AND NOT WIN32) # the README: editors/ is not installed as such
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/editors.md)
      string(REPLACE "](editors/)" "](docs/editors.md)" text "${text}")
    else()
      string(REPLACE "](editors/)" "](${up}vim/vimfiles/)" text "${text}")
    endif()
  endif()
  get_filename_component(name ${source} NAME)
  file(WRITE ${KORVA_STAGE}/doc/${dest}/${name}.new "${text}")
  configure_file(${KORVA_STAGE}/doc/${dest}/${name}.new ${KORVA_STAGE}/doc/${dest}/${name} COPYONLY)
  install(FILES ${KORVA_STAGE}/doc/${dest}/${name} DESTINATION ${KORVA_DOC_DIR}/${dest})
endfunction()

# share/doc/korva -> share is ../../, share/doc/korva/docs -> share is ../../../
korva_doc_page(${PROJECT_SOURCE_DIR}/README.md . ../../ docs/)
file(GLOB korva_chapters CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(chapter ${korva_chapters})
  korva_doc_page(${chapter} docs ../../../ "")
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${KORVA_DOC_DIR})
if(NOT WIN32)
  # Debian keeps the licence of a package as /usr/share/doc/<package>/copyright.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${KORVA_DOC_DIR} RENAME copyright)
endif()
# The manual's example sources and the chapters' pictures.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KORVA_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.asm" PATTERN "*.png" PATTERN "*.svg" PATTERN "*.jpg")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${KORVA_DOC_DIR}/examples
        FILES_MATCHING PATTERN "*.asm" PATTERN "*.hex" PATTERN "*.prn")
if(TARGET web)
  # The manual as an offline page beside it, which the playground links to.
  install(FILES ${CMAKE_BINARY_DIR}/web/korva-playground.html ${CMAKE_BINARY_DIR}/web/korva-manual.html
          DESTINATION ${KORVA_DOC_DIR} OPTIONAL)
endif()
# The VS Code extension, when its target vsix (not part of ALL) has made it: "cmake --build
# BUILD --target vsix" before the install or cpack. A build for Windows takes the one
# named by KORVA_VSIX (the build that makes the Windows build gives its own).
set(KORVA_VSIX ${CMAKE_BINARY_DIR}/korva-zevx.vsix CACHE FILEPATH
    "The VS Code extension's package to install, where it exists")
korva_install_if_built(${KORVA_VSIX} ${KORVA_EDITORS_DIR})

# --- Vim: compiler, ftdetect, ftplugin and syntax files, in the directory that Debian's
# Vim has on its 'runtimepath' for every user (/usr/share/vim/vimfiles) ------------------
install(DIRECTORY ${PROJECT_SOURCE_DIR}/editors/vim/
        DESTINATION ${KORVA_VIM_DIR} FILES_MATCHING PATTERN "*.vim")
# --- Neovim: the module korva.lua under lua/, in the directory that Debian's Neovim has on
# its 'runtimepath' for every user (/usr/share/nvim/site), so that require('korva') finds it
install(DIRECTORY ${PROJECT_SOURCE_DIR}/editors/nvim/
        DESTINATION ${KORVA_NVIM_DIR} FILES_MATCHING PATTERN "*.lua")

# --- The CMake package: find_package(korva) and korva_add_program() ---------------------
# The config file names the installed program with this build's suffix (korva.exe).
set(KORVA_EXE_SUFFIX ${CMAKE_EXECUTABLE_SUFFIX})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaConfig.cmake.in
  ${KORVA_STAGE}/korvaConfig.cmake
  INSTALL_DESTINATION ${KORVA_CMAKE_DIR}
  PATH_VARS KORVA_BIN_DIR)
# korva's command line and outputs are the contract: any later 1.x reads the same sources.
write_basic_package_version_file(${KORVA_STAGE}/korvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${KORVA_STAGE}/korvaConfig.cmake ${KORVA_STAGE}/korvaConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/korva-run.cmake
        DESTINATION ${KORVA_CMAKE_DIR})

if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return() # packaging only for a top-level build
endif()

# --- Packages ----------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME korva)
set(CPACK_PACKAGE_VENDOR "The korva developers")
set(CPACK_PACKAGE_CONTACT "${KORVA_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "two-pass cross-assembler for the ZEVx 8-bit microcontrollers")
# The extended description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "korva assembles sources for the ZEV5602 and ZEV5501 into Intel HEX object
files and listings with cycle counts; korva-dis turns a hex file back into a
source. korva-lsp, a language server, runs korva on the text being edited:
errors as you type, addresses, bytes and cycles on hover, definitions,
renames and formatting, in Neovim, VS Code and other editors. The package
holds the user's manual with its examples, the playground page (korva in the
browser, in one file), a CMake package for building firmware images, the
Vim and Neovim files and the VS Code extension.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/node_modules/")
# The packaged programs carry no symbols (the build tree's keep theirs).
set(CPACK_STRIP_FILES ON)
# Every time stamp in a package is the release's (cmake/reproducible.cmake), unless the
# environment of cpack sets SOURCE_DATE_EPOCH: two builds of one commit give the same bytes.
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack-options.cmake.in
               ${KORVA_STAGE}/cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${KORVA_STAGE}/cpack-options.cmake)

if(WIN32)
  # --- The zip and the installer for Windows ---------------------------------------------
  # One folder, korva-VERSION-windows-x64 in the zip; the installer puts it into
  # C:\Program Files\korva (or the folder chosen) and registers its uninstaller. Neither
  # changes PATH: docs/building.md tells how to add bin\ to it.
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_FILE_NAME korva-${PROJECT_VERSION}-windows-x64)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY korva)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY korva)
  # A 64-bit installer: Debian's makensis makes a 32-bit one unless told, which a 64-bit
  # Windows without its 32-bit part (such as a 64-bit-only Wine) cannot run.
  # (CPACK_NSIS_DEFINES goes into the script before any section; CPack fills it itself only
  # for an installer of components, which this is not.)
  set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_PACKAGE_NAME "korva ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "korva ${PROJECT_VERSION}")
  set(CPACK_NSIS_MODIFY_PATH OFF)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_URL_INFO_ABOUT "")
  include(CPack)
  return()
endif()

# --- The Debian package -------------------------------------------------------------------
# lintian's overrides: only choices measured and made on purpose (see the file); only in
# Debian's own layout, the prefix /usr, where lintian reads them.
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"
       TYPE FILE RENAME korva FILES \"${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides\")
endif()")

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVA_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(KORVA_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(KORVA_DPKG_SHLIBDEPS)
if(KORVA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
