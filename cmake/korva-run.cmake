# One run of korva for korva_add_program() (cmake -P): copies SOURCE to WORK/NAME.asm,
# runs "korva NAME" in WORK and fails, removing WORK/NAME.hex, when korva reports errors.
# Variables: KORVA (the executable), SOURCE, NAME, WORK.
foreach(var KORVA SOURCE NAME WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "korva-run.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy "${SOURCE}" "${WORK}/${NAME}.asm"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${WORK}/${NAME}.hex")
  message(FATAL_ERROR "korva: cannot copy ${SOURCE} to ${WORK}")
endif()
execute_process(COMMAND "${KORVA}" "${NAME}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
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
