# Packages: `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` puts in
# place. Its dependencies come from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME corvaneclock)
set(CPACK_PACKAGE_VENDOR "${CORVANE_COMPANY}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets the studio's console clocks to this PC's time, once per second")
# wrapped as Debian wants it, lines of at most 80 characters
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane Clock sends a time frame once per second, paced one character every
13 ms, to Corvane console clocks on a serial line or through a serial device
server (Telnet or raw TCP). It runs in the notification area of a desktop
session or, headless, as a system service (one per clock line).
Includes corvaneclock-sim, a console-clock simulator for commissioning a link.")
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${CORVANE_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# the desktop session's display plugins are loaded at run time, so no library names them
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/deb/postinst;${CMAKE_CURRENT_LIST_DIR}/deb/prerm;${CMAKE_CURRENT_LIST_DIR}/deb/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package's documentation folder: the copyright, machine-readable, and the
# changelog (cmake/deb/changelog, the one record of releases), compressed.
if(UNIX AND NOT APPLE)
    include(GNUInstallDirs)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)
    find_program(GZIP gzip REQUIRED)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
        COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/deb/changelog > ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/deb/changelog)
    add_custom_target(corvane_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvaneclock)
endif()

include(CPack)
