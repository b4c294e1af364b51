# Installation and packaging: the korva binary, its man page, the user's manual, the
# example programs and the licence, laid out by GNUInstallDirs; CPack builds a .deb
# (cpack -G DEB) and a .tar.gz from the same install rules.
include(GNUInstallDirs)

install(TARGETS korva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET korva-dis)
  install(TARGETS korva-dis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/korva.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET korva-dis)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/korva-dis.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/korva-dis.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/manual.md ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian keeps the licence of a package as /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.asm")

if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return() # packaging only for a top-level build
endif()

set(CPACK_PACKAGE_NAME korva)
set(CPACK_PACKAGE_VENDOR "The korva developers")
set(CPACK_PACKAGE_CONTACT "The korva developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Two-pass cross-assembler for the ZEVx 8-bit microcontrollers")
set(CPACK_PACKAGE_DESCRIPTION
    "korva assembles sources for the ZEV5602 and ZEV5501 into Intel HEX object files and \
listings with cycle counts. Distributed under the MIT License.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The korva developers")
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
