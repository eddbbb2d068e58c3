// A structured exception that no frame handles (an access violation in a library, on any thread) would
// end the process with the exception's code and no word in the logs; under Wine the process even ends
// with code 0. The process's last filter records it, runs the exit procedures and ends with
// FailureExitCode instead.
#include "FatalExit.h"

#include "ExitProcs.h"
#include "StderrLine.h"

#include <atomic>
#include <cstdio>

#include <windows.h>

namespace Fatal {
namespace {

Recorder g_recorder = nullptr;
std::atomic<bool> g_faulted = false;
EXCEPTION_RECORD g_fault = {};

// How long the record may take: a fault inside the heap or the loader leaves their locks held, and the
// writer then waits for ever; the process ends regardless.
constexpr DWORD RecordMs = 5000;

QString Hex(quint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

// "access violation reading 0x0000000000000008 at 0x00007FFB12345678 (Qt6SerialPort.dll+0x1A2B)"
QString Describe(const EXCEPTION_RECORD& r)
{
    QString text = QStringLiteral("Unhandled exception %1").arg(Hex(r.ExceptionCode, 8));
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2) {
        const ULONG_PTR kind = r.ExceptionInformation[0];
        text += QStringLiteral(" (access violation %1 0x%2)")
                    .arg(QLatin1String(kind == 0   ? "reading"
                                       : kind == 1 ? "writing"
                                                   : "executing"),
                         Hex(r.ExceptionInformation[1], 16));
    }
    const auto address = reinterpret_cast<quint64>(r.ExceptionAddress);
    text += QStringLiteral(" at 0x%1").arg(Hex(address, 16));
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(r.ExceptionAddress), &module) &&
        ::GetModuleFileNameW(module, path, MAX_PATH)) {
        const QString file = QString::fromWCharArray(path);
        text += QStringLiteral(" (%1+0x%2)")
                    .arg(file.mid(file.lastIndexOf(QLatin1Char('\\')) + 1),
                         QString::number(address - reinterpret_cast<quint64>(module), 16).toUpper());
    }
    return text;
}

DWORD WINAPI Record(void*)
{
    try {
        const QString description = Describe(g_fault);
        if (g_recorder)
            g_recorder(description);
        else
            StderrLine::Write(QStringLiteral("corvaneclock: unhandled failure: ") + description);
    } catch (...) {
        // the exit record still follows
    }
    ExitProcs::RunExitProcs(FailureExitCode);
    std::fflush(stderr);
    return 0;
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* info)
{
    // The first fault is recorded; any other thread that faults meanwhile, the writer among them, waits
    // for the end.
    if (g_faulted.exchange(true)) {
        ::Sleep(INFINITE);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_fault = *info->ExceptionRecord;
    // Everything that allocates runs on a thread of its own, so a record that faults again or hangs on a
    // lock the fault left held cannot hold the end up.
    if (HANDLE writer = ::CreateThread(nullptr, 0, Record, nullptr, 0, nullptr)) {
        ::WaitForSingleObject(writer, RecordMs);
        ::CloseHandle(writer);
    }
    // not ExitProcess: the other threads may hold locks that the libraries' detach would wait for
    ::TerminateProcess(::GetCurrentProcess(), FailureExitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void InstallFaultFilter(Recorder recorder)
{
    g_recorder = recorder;
    ::SetUnhandledExceptionFilter(OnFault);
}

} // namespace Fatal
