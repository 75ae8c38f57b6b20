# Checks the installed unit file with systemd's own reader: a key it does not
# know, a value it cannot parse or a bad section is said by systemd-analyze
# verify, which still ends with 0, so anything it says fails the check. The
# program is the one just built, since verify looks for it.
#
# MAN_CHECK=no skips the Documentation= page, where there is no man to ask.
#
#   cmake -DANALYZE=systemd-analyze -DUNIT=... -DPROGRAM=... -DWORK=... [-DMAN_CHECK=no] -P unitfile.cmake

file(READ "${UNIT}" text)
string(REGEX REPLACE "ExecStart=[^ \n]+" "ExecStart=${PROGRAM}" text "${text}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/climate-controller.service" "${text}")
if(NOT DEFINED MAN_CHECK)
    set(MAN_CHECK yes)
endif()
execute_process(COMMAND "${ANALYZE}" verify "--man=${MAN_CHECK}" "${WORK}/climate-controller.service"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT "${output}${errors}" STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify (${status}):\n${output}${errors}")
endif()
message(STATUS "the unit reads clean")
