#pragma once

#include "CorvaneClockUnit.h"

// Reads and sets the window's own private state for tests; the engine's state is read through its
// public snapshot (TCorvaneClockEngine::FrameState).
struct FormProbe
{
    TCorvaneClockForm& f;

    int32_t& LinkMode() { return f.FLinkMode; }
    bool& Debug() { return f.FDebug; }
    QString& IniFileName() { return f.FIniFileName; }
    QString& VersionText() { return f.FVersionText; }
    QString& SavedPort() { return f.FSavedPort; }
    QString& PortSetting() { return f.FPortSetting; }
    bool& Shown() { return f.FShown; }
    TCoolTrayIcon*& TrayIcon() { return f.FTrayIcon; }
    bool& Following() { return f.FFollowing; }
    QString TrayHint() const { return f.TrayHint(); }
};
