# Tests that need a tool from outside the project (an editor, a browser, srecord,
# lintian, ...). Without the tool such a test skips and names the Debian package
# that brings it; a build configured with KORVA_REQUIRE_TOOLS=ON, as CI's is,
# fails the test instead, so that a missing install step cannot pass unseen.
option(KORVA_REQUIRE_TOOLS "A test whose tool is missing fails instead of skipping" OFF)

# The exit status by which a test script says that a tool is missing
# (tests/tools.py's need()).
set(KORVA_SKIP_STATUS 77)

# Debian's python3, where Debian's python3-* packages (selenium) load; another
# python3 may come first on PATH.
find_program(KORVA_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KORVA_PYTHON3)
  find_program(KORVA_PYTHON3 NAMES python3)
endif()

# korva_tool_test(NAME name COMMAND cmd... [WORKING_DIRECTORY dir] [TIMEOUT s]
#                 [ENVIRONMENT var=value...])
# A test whose command exits with KORVA_SKIP_STATUS when its tool is missing.
function(korva_tool_test)
  cmake_parse_arguments(T "" "NAME;WORKING_DIRECTORY;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  set(env ${T_ENVIRONMENT})
  if(KORVA_REQUIRE_TOOLS)
    list(APPEND env KORVA_REQUIRE_TOOLS=1)
  else()
    set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE ${KORVA_SKIP_STATUS})
  endif()
  if(env)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# korva_npm_ci(DIR STAMP_VAR WHAT): a build step that runs "npm ci" in DIR, as
# DIR/package-lock.json pins the packages, when DIR/node_modules is missing or
# older than the lock file. STAMP_VAR receives the step's output, for a target's
# DEPENDS in the same directory.
function(korva_npm_ci dir stamp_var what)
  set(stamp ${dir}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${KORVA_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${dir}
    DEPENDS ${dir}/package.json ${dir}/package-lock.json
    COMMENT "npm ci for ${what}, as its package-lock.json pins the packages"
    VERBATIM)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()
