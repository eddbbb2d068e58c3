# Packages: `cpack -G DEB` in the build folder makes two Debian packages of what `cmake --install` puts
# in place, corvaneclockd (the service without a window, its units and manual page: the install
# component "service") and corvaneclock (the window program, its desktop entry, icons and AppStream
# file, and the simulator: the component "window"); in the Windows build, `cpack -G NSIS` makes one
# installer of everything. Their dependencies come from the shared libraries the programs link
# (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME corvaneclock)
set(CPACK_PACKAGE_VENDOR "${CORVANE_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${CORVANE_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # `cpack -G NSIS` (Debian's nsis on Linux): corvaneclock-<version>-win64.exe, installing per machine
    # into Program Files with a Start-menu entry; the uninstaller leaves the user's settings and logs.
    set(CPACK_GENERATOR NSIS)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets the studio's console clocks to this PC's time, once per second")
    # one installer with every program, no choice of parts
    set(CPACK_MONOLITHIC_INSTALL ON)
    # a 64-bit installer, as the programs are: it writes the 64-bit registry and Program Files without
    # redirection, and runs where no 32-bit Windows layer is installed (a 64-bit-only Wine)
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Corvane Clock")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Corvane Clock")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_PACKAGE_NAME "Corvane Clock")
    set(CPACK_NSIS_DISPLAY_NAME "Corvane Clock")
    set(CPACK_PACKAGE_EXECUTABLES corvaneclock "Corvane Clock")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
    set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\corvaneclock.exe")
    set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/app/resources/corvaneclock.ico")
    set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/app/resources/corvaneclock.ico")
    set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_URL_INFO_ABOUT "${CPACK_PACKAGE_HOMEPAGE_URL}")
    # (the texts are read twice, from here and from CPack's configuration, so backslashes and quotes are
    # escaped twice)
    # How the clocks are fed (cmake/nsis/CorvaneFeed.nsh): a page after the folder page chooses the
    # service (corvaneclockd --install-service, started at once) or the program in the notification
    # area started at every logon (the Run value, which a silent install takes unless /SERVICE is given).
    # CPack's own script, with that page and its functions added, is the one CPack finds first.
    file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in corvane_nsis)
    string(REPLACE ";Pages\n" ";Pages\n  !include \"${CMAKE_CURRENT_LIST_DIR}/nsis/CorvaneFeed.nsh\"\n" corvane_nsis
                   "${corvane_nsis}")
    string(REPLACE "  !insertmacro MUI_PAGE_DIRECTORY\n"
                   "  !insertmacro MUI_PAGE_DIRECTORY\n  Page custom CorvaneFeedPage CorvaneFeedPageLeave\n" corvane_nsis
                   "${corvane_nsis}")
    if(NOT corvane_nsis MATCHES "CorvaneFeedPageLeave" OR NOT corvane_nsis MATCHES "CorvaneFeed.nsh")
        message(FATAL_ERROR "CPack's NSIS script has changed: the page that chooses how the clocks are fed has no place")
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/nsis/NSIS.template.in "${corvane_nsis}")
    list(INSERT CMAKE_MODULE_PATH 0 ${CMAKE_BINARY_DIR}/nsis)
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro CorvaneInstallFeed")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro CorvaneUninstallFeed")
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    # one package per install component; the summary is each package's own (the first line of its
    # description), so none is set for all
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL service window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The service: no window, no display, nothing of Qt Gui or Widgets among its dependencies; the units'
# maintainer scripts go with it. (Descriptions wrapped as Debian wants them, lines of at most 80
# characters.)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME corvaneclockd)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
    "Sets the studio's console clocks to this PC's time, without a window
corvaneclockd sends a time frame once per second, paced one character every
13 ms, to Corvane console clocks on a serial line or through a serial device
server (Telnet or raw TCP). It needs no display and links no graphical
library: it runs as a systemd service at boot (one per clock line, each with
its settings and logs in /var/lib/corvaneclock) or in a user's session, and
serves its state for monitoring on request. The settings are written by hand,
or by the window program of the package corvaneclock.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/deb/postinst;${CMAKE_CURRENT_LIST_DIR}/deb/prerm;${CMAKE_CURRENT_LIST_DIR}/deb/postrm")

# The window program and the simulator. The display plugins a desktop needs (X11; offscreen) come
# with Qt Gui itself.
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME corvaneclock)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "Sets the studio's console clocks to this PC's time, in the notification area
Corvane Clock sends a time frame once per second, paced one character every
13 ms, to Corvane console clocks on a serial line or through a serial device
server (Telnet or raw TCP). This is the program with its window: it sets the
link up and runs in the notification area of a desktop session.
Includes corvaneclock-sim, a console-clock simulator for commissioning a link.
The service without a window, for a machine without a desktop, is in the
package corvaneclockd.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS corvaneclockd)

# What Debian asks of every package's documentation folder: the copyright, machine-readable, and the
# changelog (cmake/deb/changelog, the one record of releases), compressed; in each package's own.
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
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvaneclock COMPONENT window)
    install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvaneclockd COMPONENT service)
endif()

include(CPack)
