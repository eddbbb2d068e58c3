#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

// Delivers the end of the desktop session to the window's hook as EndSessionMessage (WM_ENDSESSION): on
// Windows the real message; on Linux SIGTERM and SIGHUP (session or service manager ending the
// program), turned into the message through a self-pipe, never acted on inside the signal handler.
namespace SessionHook {

constexpr unsigned EndSessionMessage = 22;

using Hook = std::function<bool(unsigned msg, uintptr_t wParam, intptr_t lParam)>;

void Install(QObject* owner, Hook hook);

} // namespace SessionHook
