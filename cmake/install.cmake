# Installation and packaging, laid out by GNUInstallDirs:
#   bin/                      korva, and korva-dis and korva-lsp where they are built
#   share/man/man1/           the man pages, compressed
#   share/doc/korva/          README.md, LICENSE, copyright, changelog.gz, and beside them
#                             the source tree's docs/ (the manual and its chapters, the
#                             manual's examples), examples/, the playground page and, under
#                             editors/, the VS Code extension's .vsix
#   share/vim/vimfiles/       the Vim files, where Debian's Vim finds them without setup
#   share/cmake/korva/        the CMake package: find_package(korva), korva_add_program()
# CPack builds a .deb (cpack -G DEB) and a .tar.gz from the same rules.
#
# Every rule installs what the build made: a program or a page that a partial build
# (such as the example target) did not make is left out, so that "cmake --install"
# works after any build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVA_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(KORVA_STAGE ${CMAKE_BINARY_DIR}/install-files)
file(MAKE_DIRECTORY ${KORVA_STAGE})

# --- Programs -------------------------------------------------------------------------
install(TARGETS korva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program korva-dis korva-lsp)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
  endif()
endforeach()

# --- Man pages and the changelog, compressed at configure time (gzip -9n, as Debian
# wants them), so that they are there whatever target was built ------------------------
find_program(KORVA_GZIP gzip)
mark_as_advanced(KORVA_GZIP)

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

foreach(page korva korva-dis korva-lsp)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page}.1)
  if(NOT EXISTS ${source})
    continue()
  endif()
  if(KORVA_GZIP)
    korva_gzip(${source} ${KORVA_STAGE}/${page}.1.gz)
    install(FILES ${KORVA_STAGE}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
if(KORVA_GZIP)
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
    if(KORVA_GZIP)
      set(installed "${up}man/man1/${page}.1.gz")
    else()
      set(installed "${up}man/man1/${page}.1")
    endif()
    string(REPLACE "](${from_docs}${page}.1)" "](${installed})" text "${text}")
  endforeach()
  if(from_docs STREQUAL "docs/") # the README: editors/ is not installed as such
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
# Debian keeps the licence of a package as /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${KORVA_DOC_DIR} RENAME copyright)
# The manual's example sources and the chapters' pictures.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KORVA_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.asm" PATTERN "*.png" PATTERN "*.svg" PATTERN "*.jpg")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${KORVA_DOC_DIR}/examples
        FILES_MATCHING PATTERN "*.asm" PATTERN "*.hex" PATTERN "*.prn")
if(TARGET web)
  install(FILES ${CMAKE_BINARY_DIR}/web/korva-playground.html DESTINATION ${KORVA_DOC_DIR}
          OPTIONAL)
endif()
if(TARGET vsix) # not part of ALL: cmake --build BUILD --target vsix first
  install(FILES ${CMAKE_BINARY_DIR}/korva-zevx.vsix DESTINATION ${KORVA_DOC_DIR}/editors
          OPTIONAL)
endif()

# --- Vim: compiler, ftdetect, ftplugin and syntax files, in the directory that Debian's
# Vim has on its 'runtimepath' for every user (/usr/share/vim/vimfiles) ------------------
install(DIRECTORY ${PROJECT_SOURCE_DIR}/editors/vim/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles FILES_MATCHING PATTERN "*.vim")

# --- The CMake package: find_package(korva) and korva_add_program() ---------------------
set(KORVA_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/korva)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaConfig.cmake.in
  ${KORVA_STAGE}/korvaConfig.cmake
  INSTALL_DESTINATION ${KORVA_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
# korva's command line and outputs are the contract: any later 1.x reads the same sources.
write_basic_package_version_file(${KORVA_STAGE}/korvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${KORVA_STAGE}/korvaConfig.cmake ${KORVA_STAGE}/korvaConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/korva-run.cmake
        DESTINATION ${KORVA_CMAKE_DIR})

if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return() # packaging only for a top-level build
endif()

# --- Debian package ---------------------------------------------------------------------
# lintian's overrides: only choices measured and made on purpose (see the file).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME korva)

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
source. The package holds the user's manual with its examples, a CMake
package for building firmware images, and syntax highlighting and error
parsing for Vim.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/node_modules/")
# The packaged programs carry no symbols (the build tree's keep theirs).
set(CPACK_STRIP_FILES ON)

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
