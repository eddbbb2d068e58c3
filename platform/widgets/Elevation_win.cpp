/*
 * Starts a program through the shell's "runas" verb and turns its end into an exit code, or -1
 * with a reason. Run does not return until the program has ended, but meanwhile a nested event
 * loop keeps turning and a timer polls the process handle to end that loop. Once the program has
 * started, its handle is closed on both ways out.
 */
#include "Elevation.h"

#include "EventGuard.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <windows.h>

#include <shellapi.h>

namespace Elevation {

bool Available()
{
    return true;
}

int Run(QWidget* owner, const QString& program, const QString& parameters, QString* why)
{
    const std::wstring file = program.toStdWString();
    const std::wstring params = parameters.toStdWString();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // SEE_MASK_NOCLOSEPROCESS hands back the process handle; without it hProcess stays null and
    // there is nothing to wait on or read a code from.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.hwnd = owner ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info) || !info.hProcess) {
        const DWORD error = ::GetLastError();
        *why = error == ERROR_CANCELLED
                   ? QStringLiteral("the administrator rights were not given")
                   : QStringLiteral("the elevated step could not run (error %1)").arg(error);
        return -1;
    }
    // waited for with the event loop running, so the window neither freezes nor takes input meanwhile
    QEventLoop loop;
    QTimer poll;
    Guard::Bind(&poll, &QTimer::timeout, &loop, [&] {
        if (::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0)
            loop.quit();
    });
    poll.start(100);
    // A program that has already ended skips the loop.
    if (::WaitForSingleObject(info.hProcess, 0) != WAIT_OBJECT_0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    DWORD code = 0;
    const bool got = ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    if (!got) {
        *why = QStringLiteral("the elevated step's result cannot be read");
        return -1;
    }
    return static_cast<int>(code);
}

} // namespace Elevation
