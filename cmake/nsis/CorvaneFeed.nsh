; How the installed PC feeds the clocks, chosen on a page of the installer (after the folder page):
;   service  corvaneclockd as the Windows service CorvaneClock: from boot, with nobody logged on; its
;            settings and logs in %ProgramData%\CorvaneClock
;   tray     the program in the notification area, started at every user's logon (HKLM Run value)
; A silent install (/S) takes "tray" unless /SERVICE is on its command line, or the service is
; registered already: an upgrade keeps it, registered again with the options it ran with (--data-dir,
; --status-listen), which the old version's uninstaller has removed with it. The uninstaller stops and
; removes the service and the Run value, and leaves every settings file and log; a service it cannot
; remove stops it before anything is removed.
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define CORVANE_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Var CorvaneFeed
Var CorvaneHadService
Var CorvaneServiceOptions
Var CorvaneServiceRadio
Var CorvaneTrayRadio

; From .onInit, before an upgrade uninstalls the version that is there (and with it its service).
Function CorvaneNoteService
  SetRegView 64
  ClearErrors
  ReadRegDWORD $0 HKLM "SYSTEM\CurrentControlSet\Services\CorvaneClock" "Start"
  ${IfNot} ${Errors}
    StrCpy $CorvaneHadService "1"
    ReadRegStr $0 HKLM "SYSTEM\CurrentControlSet\Services\CorvaneClock" "ImagePath"
    Call CorvaneOptionsOf
  ${EndIf}
  SetRegView lastused
FunctionEnd

; The options of the registered command line in $0: all that follows the program (in quotes, as
; --install-service writes it, or up to its first blank), quoted as they were, with a blank in front.
Function CorvaneOptionsOf
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $CorvaneServiceOptions ""
  StrCpy $3 " "
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $3 '"'
  ${EndIf}
  StrLen $2 $0
  StrCpy $1 1
  ${DoWhile} $1 < $2
    StrCpy $4 $0 1 $1
    ${If} $4 == $3
      ${If} $3 == '"'
        IntOp $1 $1 + 1
      ${EndIf}
      StrCpy $CorvaneServiceOptions $0 "" $1
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Function CorvaneReadSwitch
  ${If} $CorvaneFeed == ""
    StrCpy $CorvaneFeed "tray"
    ${If} $CorvaneHadService == "1"
      StrCpy $CorvaneFeed "service"
    ${EndIf}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/SERVICE" $R1
    ${IfNot} ${Errors}
      StrCpy $CorvaneFeed "service"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function CorvaneFeedPage
  Call CorvaneReadSwitch
  !insertmacro MUI_HEADER_TEXT "Feeding the clocks" "Choose what keeps the studio's clocks in step with this PC."
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateRadioButton} 0 0 100% 12u "As a Windows service, from boot, with nobody logged on"
  Pop $CorvaneServiceRadio
  ${NSD_CreateLabel} 12u 14u 95% 30u "The service keeps its settings in $\"%ProgramData%\CorvaneClock\corvaneclock.ini$\". The window, started beside it, shows the service's time and link and changes its settings; so does corvaneclockctl."
  Pop $0
  ${NSD_CreateRadioButton} 0 52u 100% 12u "By Corvane Clock in the notification area, started when a user logs on"
  Pop $CorvaneTrayRadio
  ${NSD_CreateLabel} 12u 66u 95% 20u "Each user's settings and logs are in %APPDATA%\CorvaneClock."
  Pop $0
  ${If} $CorvaneFeed == "service"
    ${NSD_Check} $CorvaneServiceRadio
  ${Else}
    ${NSD_Check} $CorvaneTrayRadio
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function CorvaneFeedPageLeave
  ${NSD_GetState} $CorvaneServiceRadio $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $CorvaneFeed "service"
  ${Else}
    StrCpy $CorvaneFeed "tray"
  ${EndIf}
FunctionEnd

!macro CorvaneInstallFeed
  Call CorvaneReadSwitch
  ${If} $CorvaneFeed == "service"
    DetailPrint "Registering and starting the service CorvaneClock"
    nsExec::ExecToLog '"$INSTDIR\bin\corvaneclockd.exe" --install-service$CorvaneServiceOptions'
    Pop $0
    ; options this version refuses (a monitoring address that is no address, taken by an older one)
    ; must not cost the service itself: registered without them, and said so
    ${If} $0 == 2
    ${AndIf} $CorvaneServiceOptions != ""
      MessageBox MB_OK|MB_ICONEXCLAMATION "The service's options$CorvaneServiceOptions cannot be used; the service CorvaneClock is registered without them." /SD IDOK
      nsExec::ExecToLog '"$INSTDIR\bin\corvaneclockd.exe" --install-service'
      Pop $0
    ${EndIf}
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The service CorvaneClock could not be registered (code $0)." /SD IDOK
    ${Else}
      nsExec::ExecToLog '"$SYSDIR\sc.exe" start CorvaneClock'
      Pop $0
    ${EndIf}
  ${Else}
    SetRegView 64
    WriteRegStr HKLM "${CORVANE_RUN_KEY}" "Corvane Clock" '"$INSTDIR\bin\corvaneclock.exe" --minimized'
    SetRegView lastused
  ${EndIf}
!macroend

!macro CorvaneRemoveService
  ; stopped (its exit record written, its process gone) and removed before its program goes; "not
  ; installed" (1060) is fine. Any other failure leaves everything in place, as files in use do (exit
  ; code 2): a registration naming a removed program could no longer be removed by that program.
  ${If} ${FileExists} "$INSTDIR\bin\corvaneclockd.exe"
    nsExec::ExecToLog '"$INSTDIR\bin\corvaneclockd.exe" --remove-service'
    Pop $0
    ${If} $0 != "0"
    ${AndIf} $0 != "1060"
      DetailPrint "The service CorvaneClock could not be removed (code $0); nothing was removed"
      MessageBox MB_OK|MB_ICONSTOP 'The service CorvaneClock could not be removed (code $0), so nothing was removed. Remove it from an elevated command prompt with "$INSTDIR\bin\corvaneclockd.exe" --remove-service, then uninstall again.' /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
!macroend

!macro CorvaneRemoveRunValue
  SetRegView 64
  DeleteRegValue HKLM "${CORVANE_RUN_KEY}" "Corvane Clock"
  SetRegView lastused
!macroend
