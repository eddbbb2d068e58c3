#pragma once

#include "Failure.h"

#include <QString>

#include <windows.h>

// The failure an open raises, or "<opened>" when it raises none.
template <typename Port> QString OpenFailure(Port& port)
{
    try {
        port.SetOpen(true);
    } catch (const EFailure& e) {
        return e.Message();
    }
    return QStringLiteral("<opened>");
}

// Wine's ntdll has an export that Windows' has not.
inline bool RunningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}
