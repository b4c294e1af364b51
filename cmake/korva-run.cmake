# One run of korva for korva_add_program() (cmake -P): copies SOURCE to WORK/NAME.asm,
# runs "korva NAME" in WORK and fails, removing WORK/NAME.hex, when korva reports errors.
# Variables: KORVA (the executable), SOURCE, NAME, WORK; EMULATOR (optional: the command
# that runs KORVA, a list, for a korva built for another system).
foreach(var KORVA SOURCE NAME WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "korva-run.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK}")
# With the Makefile generators, the step runs in the build of every target of the same
# directory that depends on NAME.hex (a checksum step that names only the file), and the
# builds of two targets run at the same time under "make -j". One run at a time enters
# the work directory; a run that finds the image newer than the source and korva
# (another run of the same step has just made it) has nothing left to do.
file(LOCK "${WORK}/korva.lock" GUARD PROCESS TIMEOUT 600 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "korva: cannot lock ${WORK}/korva.lock: ${status}")
endif()
if(EXISTS "${WORK}/${NAME}.hex" AND "${WORK}/${NAME}.hex" IS_NEWER_THAN "${SOURCE}"
   AND "${WORK}/${NAME}.hex" IS_NEWER_THAN "${KORVA}"
   AND "${WORK}/${NAME}.hex" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  return()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy "${SOURCE}" "${WORK}/${NAME}.asm"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${WORK}/${NAME}.hex")
  message(FATAL_ERROR "korva: cannot copy ${SOURCE} to ${WORK}")
endif()
execute_process(COMMAND ${EMULATOR} "${KORVA}" "${NAME}" WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # korva writes a complete object file even after errors; it must not look like a
  # good image to the next build or to a flashing step.
  file(REMOVE "${WORK}/${NAME}.hex")
  if(status EQUAL 255)
    set(what "a fatal error")
  elseif(status MATCHES "^[0-9]+$")
    set(what "errors on ${status} line(s)")
  else()
    set(what "${status}")
  endif()
  message(FATAL_ERROR "korva: ${SOURCE}: ${what} (the listing is ${WORK}/${NAME}.prn); "
                      "${NAME}.hex was removed")
endif()
