# Installs the controller's systemd unit with ExecStart on the program as this
# install places it. Run at install time (install(CODE)), where
# CMAKE_INSTALL_PREFIX is the prefix really installed to.
#
# In:  CLIMATE_UNIT_TEMPLATE (the .service.in), CLIMATE_UNIT_WORK (a folder of
#      the build tree), CLIMATE_BINDIR (bin, or an absolute folder).

if(IS_ABSOLUTE "${CLIMATE_BINDIR}")
    set(CMAKE_INSTALL_FULL_BINDIR "${CLIMATE_BINDIR}")
else()
    set(CMAKE_INSTALL_FULL_BINDIR "${CMAKE_INSTALL_PREFIX}/${CLIMATE_BINDIR}")
endif()
# A system's own units: Debian 12 keeps a package's in /lib/systemd/system;
# systemd also reads those of /usr/local/lib/systemd/system, and an install
# elsewhere leaves the unit under its prefix for the administrator to link.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unitDir "/lib/systemd/system")
else()
    set(unitDir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
configure_file("${CLIMATE_UNIT_TEMPLATE}" "${CLIMATE_UNIT_WORK}/climate-controller.service" @ONLY)
file(INSTALL "${CLIMATE_UNIT_WORK}/climate-controller.service" DESTINATION "${unitDir}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
