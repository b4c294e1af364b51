# The release's time stamp, KORVA_SOURCE_DATE_EPOCH (seconds since 1970): the date of the
# newest entry of cmake/debian/changelog.in, as Debian's own tools take it for a package,
# or SOURCE_DATE_EPOCH from the environment of the configuration when it is set. Every time
# stamp in the packages is this one, so that two builds of one commit give the same bytes
# (the .deb, the VS Code extension's .vsix).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KORVA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in korva_trailer
       REGEX "^ -- .*  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  " "" korva_release_date "${korva_trailer}")
  execute_process(COMMAND date -u -d "${korva_release_date}" +%s
                  OUTPUT_VARIABLE KORVA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE korva_status ERROR_QUIET)
  if(NOT korva_status EQUAL 0 OR NOT KORVA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cannot read the release date '${korva_release_date}' of "
                        "cmake/debian/changelog.in: set SOURCE_DATE_EPOCH")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in)
