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
    # CPack's "Uninstall failed." (the old version's uninstaller ended with an error: its files held)
    # waits for a click even in a silent install, which then never ends: silent, it ends with code 2
    string(REPLACE "  MessageBox MB_OK|MB_ICONSTOP \"Uninstall failed.\"\n  Abort\n"
                   "  MessageBox MB_OK|MB_ICONSTOP \"Uninstall failed.\" /SD IDOK\n  SetErrorLevel 2\n  Abort\n"
                   corvane_nsis "${corvane_nsis}")
    # an upgrade over the service keeps it (.onInit notes it before the old version is uninstalled)
    string(REPLACE "Function .onInit\n" "Function .onInit\n  Call CorvaneNoteService\n" corvane_nsis "${corvane_nsis}")
    string(REPLACE "  !insertmacro MUI_PAGE_DIRECTORY\n"
                   "  !insertmacro MUI_PAGE_DIRECTORY\n  Page custom CorvaneFeedPage CorvaneFeedPageLeave\n" corvane_nsis
                   "${corvane_nsis}")
    if(NOT corvane_nsis MATCHES "CorvaneFeedPageLeave" OR NOT corvane_nsis MATCHES "CorvaneFeed.nsh" OR
       NOT corvane_nsis MATCHES "CorvaneNoteService" OR NOT corvane_nsis MATCHES "Uninstall failed.\" /SD IDOK")
        message(FATAL_ERROR "CPack's NSIS script has changed: the page that chooses how the clocks are fed has no place")
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/nsis/NSIS.template.in "${corvane_nsis}")
    list(INSERT CMAKE_MODULE_PATH 0 ${CMAKE_BINARY_DIR}/nsis)
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro CorvaneInstallFeed")
    # A running program holds its files: the uninstaller, and an upgrade before it writes the files, end
    # every running Corvane Clock first. Each has a hidden top-level window of class CorvaneClockSession;
    # WM_CLOSE (0x10) there ends it as the end of the Windows session does, with its exit record. Its
    # files are free only once the process is gone, so the process is waited for; one that does not go
    # is given up after 30 s. Then the programs' files must be free (each is tried for 10 s: a process
    # that has just ended, a service's among them, lets go of its file a moment later), or nothing is
    # touched: a message (none when silent) and exit code 2. What still stays after the uninstall fails it
    # the same way.
    set(corvane_end_body "
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R9
  StrCpy $R9 0
  next:
    FindWindow $R0 'CorvaneClockSession'
    StrCmp $R0 0 done
    IntOp $R9 $R9 + 1
    IntCmp $R9 16 0 0 done
    System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R1)'
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p .R2'
    SendMessage $R0 0x0010 0 0 /TIMEOUT=10000
    System::Call 'kernel32::WaitForSingleObject(p R2, i 20000)'
    System::Call 'kernel32::CloseHandle(p R2)'
    System::Call 'user32::IsWindow(p R0) i .R3'
    IntCmp $R3 0 next done done
  done:
  Pop $R9
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
")
    set(corvane_free_body "
  Push $R0
  Push $R1
  Push $R2
  StrCpy $R0 corvaneclock.exe
  Call :check
  StrCpy $R0 corvaneclock-sim.exe
  Call :check
  StrCpy $R0 corvaneclockd.exe
  Call :check
  StrCpy $R0 corvaneclockctl.exe
  Call :check
  Pop $R2
  Pop $R1
  Pop $R0
  Return
  check:
    IfFileExists '$INSTDIR\\\\bin\\\\$R0' 0 free
    StrCpy $R2 0
  retry:
    ClearErrors
    FileOpen $R1 '$INSTDIR\\\\bin\\\\$R0' a
    IfErrors 0 opened
    IntOp $R2 $R2 + 1
    IntCmp $R2 20 busy 0 busy
    Sleep 500
    Goto retry
  opened:
    FileClose $R1
  free:
    Return
  busy:
    MessageBox MB_OK|MB_ICONSTOP '$R0 in $INSTDIR\\\\bin is still running and did not end when asked. End it and start again.' /SD IDOK
    SetErrorLevel 2
    Abort
")
    set(CPACK_NSIS_DEFINES "${CPACK_NSIS_DEFINES}
Function CorvaneEnd${corvane_end_body}FunctionEnd
Function un.CorvaneEnd${corvane_end_body}FunctionEnd
Function CorvaneFree${corvane_free_body}FunctionEnd
Function un.CorvaneFree${corvane_free_body}FunctionEnd
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX 'Software\\\\${CPACK_PACKAGE_VENDOR}'
  IfFileExists '$INSTDIR\\\\bin\\\\*.*' 0 +3
    MessageBox MB_OK|MB_ICONSTOP 'Files in $INSTDIR\\\\bin could not be removed: a program started from there may still run. End it and remove the folder.' /SD IDOK
    SetErrorLevel 2
FunctionEnd")
    set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "
  Call CorvaneEnd
  Call CorvaneFree")
    # the service stopped and removed first, so that its program is free too; the Run value only once
    # the files are known to be free
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  !insertmacro CorvaneRemoveService
  Call un.CorvaneEnd
  Call un.CorvaneFree
  !insertmacro CorvaneRemoveRunValue")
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
