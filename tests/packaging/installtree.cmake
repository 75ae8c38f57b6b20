# Installs the build into WORK twice, under /usr as the Debian package does
# and under another prefix, and checks what a system finds there: the
# programs, the menu entry with its icon, the manual pages gzipped, the
# licence, the sample rooms, and a systemd unit whose ExecStart names the
# program where that very install put it.
#
#   cmake -DBUILD=... -DWORK=... -P installtree.cmake

set(failures "")

function(install_into prefix destdir)
    file(REMOVE_RECURSE "${destdir}")
    set(ENV{DESTDIR} "${destdir}")
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cmake --install --prefix ${prefix} failed (${status}):\n${output}${errors}")
    endif()
endfunction()

# Under /usr: the package's layout.
set(root "${WORK}/usr-root")
install_into(/usr "${root}")
foreach(file
        usr/bin/climate-dashboard
        usr/bin/climate-controller
        usr/share/applications/climate-dashboard.desktop
        usr/share/icons/hicolor/scalable/apps/climate-dashboard.svg
        usr/share/climate-dashboard/rooms.json
        usr/share/man/man1/climate-dashboard.1.gz
        usr/share/man/man8/climate-controller.8.gz
        usr/share/doc/climate-dashboard/copyright
        usr/share/doc/climate-dashboard/changelog.Debian.gz
        lib/systemd/system/climate-controller.service)
    if(NOT EXISTS "${root}/${file}")
        list(APPEND failures "missing /${file}")
    endif()
endforeach()
# gzip -9n: no name and no time stamp in the header (bytes 4 to 7 are the time).
foreach(file usr/share/man/man1/climate-dashboard.1.gz usr/share/doc/climate-dashboard/changelog.Debian.gz)
    if(EXISTS "${root}/${file}")
        file(READ "${root}/${file}" header LIMIT 10 HEX)
        if(NOT header MATCHES "^1f8b0800000000000")
            list(APPEND failures "/${file} is not gzip -n: header ${header}")
        endif()
    endif()
endforeach()
file(GLOB_RECURSE stray RELATIVE "${root}" "${root}/usr/lib/*" "${root}/usr/include/*")
if(stray)
    list(APPEND failures "installed beyond the programs and their files: ${stray}")
endif()

function(check_unit unit program)
    file(STRINGS "${unit}" exec REGEX "^ExecStart=")
    if(NOT exec MATCHES "^ExecStart=${program} ")
        set(failures ${failures} "${unit}: ${exec}, not ${program}" PARENT_SCOPE)
    endif()
endfunction()
check_unit("${root}/lib/systemd/system/climate-controller.service" /usr/bin/climate-controller)

# Elsewhere: the unit still names the program it came with.
set(root "${WORK}/opt-root")
install_into(/opt/climate "${root}")
set(unit "${root}/opt/climate/lib/systemd/system/climate-controller.service")
if(EXISTS "${unit}")
    check_unit("${unit}" /opt/climate/bin/climate-controller)
else()
    list(APPEND failures "no unit under /opt/climate/lib/systemd/system")
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "The installed tree:\n  ${text}")
endif()
message(STATUS "the installed tree holds what a system looks for")
