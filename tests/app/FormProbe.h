#pragma once

#include "CorvaneClockUnit.h"

// Reads and sets the window's private state for tests.
struct FormProbe
{
    TCorvaneClockForm& f;

    int32_t& LinkMode() { return f.FLinkMode; }
    int32_t& RoundCount() { return f.FRoundCount; }
    int32_t& Rounds() { return f.FRounds; }
    bool& Debug() { return f.FDebug; }
    bool& LinkUp() { return f.FLinkUp; }
    QString& IniFileName() { return f.FIniFileName; }
    QString& WorkDir() { return f.FWorkDir; }
    QString& VersionText() { return f.FVersionText; }
    QString& SavedPort() { return f.FSavedPort; }
    QString& PortSetting() { return f.FPortSetting; }
    int32_t& AwaitedPort() { return f.FAwaitedPort; }
    QByteArray& Frame() { return f.FFrame; }
    int32_t& CharIndex() { return f.FCharIndex; }
    QDateTime& StartTime() { return f.FStartTime; }
    uint32_t& AppliedInterval() { return f.FAppliedInterval; }
    uint32_t& CharInterval() { return f.FCharInterval; }
    bool& Shown() { return f.FShown; }
    TCoolTrayIcon*& TrayIcon() { return f.FTrayIcon; }
    bool& AlignToSecond() { return f.FAlignToSecond; }
};
