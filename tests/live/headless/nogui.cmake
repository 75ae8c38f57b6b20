# Runs a program without a screen (the headless live program on a room file,
# when ROOMS is given), then lists every shared library it loads, directly or
# through another: Qt Core must be among them, Qt's Gui, Widgets, OpenGL and
# Charts must not.
#
#   cmake -DPROGRAM=... [-DROOMS=...] -P nogui.cmake

if(DEFINED ROOMS)
    execute_process(COMMAND "${PROGRAM}" "${ROOMS}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} ${ROOMS} ended with ${status}:\n${output}${errors}")
    endif()
    message(STATUS "${output}")
endif()

file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${PROGRAM}"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved)

set(sawCore FALSE)
set(forbidden "")
foreach(library IN LISTS resolved unresolved)
    get_filename_component(name "${library}" NAME)
    if(name MATCHES "Qt6?(Gui|Widgets|OpenGL|OpenGLWidgets|Charts)")
        list(APPEND forbidden "${library}")
    elseif(name MATCHES "Qt6?Core")
        set(sawCore TRUE)
    endif()
endforeach()

if(NOT sawCore)
    message(FATAL_ERROR "Qt Core is not among the libraries of ${PROGRAM}: the check sees nothing")
endif()
if(forbidden)
    list(JOIN forbidden "\n  " shown)
    message(FATAL_ERROR "${PROGRAM} pulls in Qt's graphical libraries:\n  ${shown}")
endif()
list(LENGTH resolved count)
message(STATUS "${count} libraries, none of them graphical")
