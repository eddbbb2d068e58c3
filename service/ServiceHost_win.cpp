// The Windows service control manager's side of corvaneclockd. The application's thread runs Qt and
// the engine as in a console; the manager's dispatcher gets a thread of its own, and what it asks for
// (stop, shutdown, preshutdown) reaches the application's thread as a queued call.
#include "ServiceHost.h"

#include "CorvaneClockEngine.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "FatalExit.h"
#include "ServiceEventLog.h"
#include "ServiceNotify.h"
#include "ServiceSetup.h"
#include "SessionHook.h"
#include "StderrLine.h"
#include "SystemDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>

#include <tlhelp32.h>

namespace ServiceHost {
namespace {

// The frame tick says it is alive once a second; this long without it, the service counts as hung.
constexpr ULONGLONG HangMs = 10000;
// How long the hang's records may take before the process ends regardless.
constexpr DWORD RecordMs = 5000;

// What the manager's threads and the application's thread share.
struct Shared
{
    std::mutex lock;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status = {};
    // posts the end of the clock line to the application's thread; empty once the engine is gone
    std::function<void()> stop;
    // posts the settings' reading again to the application's thread
    std::function<void()> reload;
    bool stopping = false;
};

Shared& S()
{
    static Shared shared;
    return shared;
}

HANDLE g_decided = nullptr;  // ServiceMain ran, or the dispatcher could not connect
HANDLE g_finished = nullptr; // the application's side is done
bool g_service = false;      // written before g_decided is set
int g_exitCode = 0;          // written before g_finished is set
std::thread g_dispatcher;

std::atomic<ULONGLONG> g_lastTick = 0;
HANDLE g_watchEnd = nullptr;
std::thread g_watch;

// The state told to the service manager, under the lock.
void ReportHeld(Shared& s, DWORD state, int exitCode, DWORD waitHint)
{
    if (!s.handle)
        return;
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = state;
    s.status.dwControlsAccepted =
        state == SERVICE_START_PENDING || state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
            : 0;
    // the settings can be read again once they have been read
    if (state == SERVICE_RUNNING && s.reload)
        s.status.dwControlsAccepted |= SERVICE_ACCEPT_PARAMCHANGE;
    // the program's own exit code, so that a non-zero one counts as a failure for the recovery
    s.status.dwWin32ExitCode = exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    s.status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.status.dwCheckPoint = pending ? s.status.dwCheckPoint + 1 : 0;
    s.status.dwWaitHint = waitHint;
    ::SetServiceStatus(s.handle, &s.status);
}

void Report(DWORD state, int exitCode = 0, DWORD waitHint = 0)
{
    Shared& s = S();
    const std::lock_guard<std::mutex> hold(s.lock);
    ReportHeld(s, state, exitCode, waitHint);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN: {
        Shared& s = S();
        {
            const std::lock_guard<std::mutex> hold(s.lock);
            if (s.stopping)
                return NO_ERROR;
            s.stopping = true;
        }
        Report(SERVICE_STOP_PENDING, 0, 10000);
        const std::lock_guard<std::mutex> hold(s.lock);
        if (s.stop)
            s.stop();
        return NO_ERROR;
    }
    case SERVICE_CONTROL_PARAMCHANGE: {
        Shared& s = S();
        const std::lock_guard<std::mutex> hold(s.lock);
        if (s.stopping || !s.reload)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        s.reload();
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    const std::wstring name = ServiceSetup::ServiceName().toStdWString();
    const SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name.c_str(), Control, nullptr);
    {
        Shared& s = S();
        const std::lock_guard<std::mutex> hold(s.lock);
        s.handle = handle;
    }
    Report(SERVICE_START_PENDING, 0, 30000);
    g_service = handle != nullptr;
    ::SetEvent(g_decided);
    if (!handle)
        return;
    ::WaitForSingleObject(g_finished, INFINITE);
    Report(SERVICE_STOPPED, g_exitCode);
}

DWORD WINAPI WriteHangRecords(void* description)
{
    try {
        const QString& text = *static_cast<const QString*>(description);
        // the same record as a fault that nothing handled: standard error and Exception.log
        WriteFaultRecord(text);
        ServiceEventLog::Write(ServiceEventLog::Event::Failure, text);
        ServiceEventLog::Write(ServiceEventLog::Event::Stopped, QString::number(Fatal::FailureExitCode));
    } catch (...) {
        // the exit record still follows
    }
    ExitProcs::RunExitProcs(Fatal::FailureExitCode);
    return 0;
}

// The service manager told that the service stopped with the failure's code: the process is about to
// end without its dispatcher's last word, and a manager that does not watch its processes (Wine's)
// would go on showing it running and refuse to stop or remove it. The code counts as a failure for the
// recovery (the flag --install-service sets). The lock is waited for only a while: the hung thread may
// be the one holding it.
void ReportHangStopped()
{
    Shared& s = S();
    std::unique_lock<std::mutex> hold(s.lock, std::defer_lock);
    for (int i = 0; i < 20 && !hold.try_lock(); ++i)
        ::Sleep(50);
    s.stopping = true;
    ReportHeld(s, SERVICE_STOPPED, Fatal::FailureExitCode, 0);
}

// The service manager restarts a service whose process ends, not one that hangs: a frame tick that
// stays away this long ends the process with a failure code, after its records, so that the recovery
// starts it again.
void Watch()
{
    while (::WaitForSingleObject(g_watchEnd, 1000) == WAIT_TIMEOUT) {
        const ULONGLONG now = ::GetTickCount64();
        if (now - g_lastTick.load() < HangMs)
            continue;
        static const QString description =
            QStringLiteral("The frame tick has not run for %1 s; the service ends so that the service "
                           "manager starts it again")
                .arg(HangMs / 1000);
        // on a thread of its own: the hung thread may hold a lock that the records need
        if (HANDLE writer = ::CreateThread(nullptr, 0, WriteHangRecords, const_cast<QString*>(&description),
                                           0, nullptr)) {
            ::WaitForSingleObject(writer, RecordMs);
            ::CloseHandle(writer);
        }
        ReportHangStopped();
        // not ExitProcess: the hung thread may hold locks that the libraries' detach would wait for
        ::TerminateProcess(::GetCurrentProcess(), Fatal::FailureExitCode);
    }
}

void StartWatch()
{
    g_lastTick = ::GetTickCount64();
    if (g_watch.joinable())
        return;
    g_watchEnd = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_watch = std::thread(Watch);
}

void StopWatch()
{
    if (!g_watch.joinable())
        return;
    ::SetEvent(g_watchEnd);
    g_watch.join();
}

// The link as its settings name it, for the log entry that says it is up.
QString LinkName(const TLinkSettings& settings)
{
    if (settings.Kind == 1)
        return QStringLiteral("%1 to %2 port %3")
            .arg(settings.Telnet ? QStringLiteral("Telnet") : QStringLiteral("raw TCP"),
                 settings.Host.trimmed(), settings.Service.trimmed());
    return QStringLiteral("serial port COM%1 at %2 baud").arg(settings.PortNumber).arg(settings.Baud);
}

// The engine being run; the application's thread alone uses it.
QPointer<TCorvaneClockEngine> g_engine;

// The messages the host sends the service manager (ServiceNotify), as the manager takes them; on the
// application's thread.
void Tell(const QByteArray& message)
{
    if (message == "READY=1") {
        // once: a reload of the settings is ready again without starting anew
        static bool told = false;
        if (told)
            return;
        told = true;
        Report(SERVICE_RUNNING);
        ServiceEventLog::Write(ServiceEventLog::Event::Started,
                               g_engine ? QDir::toNativeSeparators(g_engine->WorkDir()) : QString());
        StartWatch();
    } else if (message == "WATCHDOG=1") {
        g_lastTick = ::GetTickCount64();
    } else if (message == "STOPPING=1") {
        Report(SERVICE_STOP_PENDING, 0, 10000);
    }
}

} // namespace

// Only the service control manager (services.exe) starts the program as the service. Started by
// anything else the dispatcher is not tried: its failure is quick on Windows, but under Wine it first
// connects to the service manager, starting it if need be, which can hold a console start up for
// seconds.
bool StartedByServiceManager()
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return true; // cannot tell: ask the dispatcher
    const DWORD self = ::GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    bool manager = false;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); parent && more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == parent) {
            manager = QString::fromWCharArray(entry.szExeFile)
                          .compare(QLatin1String("services.exe"), Qt::CaseInsensitive) == 0;
            break;
        }
    }
    ::CloseHandle(snapshot);
    return manager;
}

bool Attach(const QString&)
{
    if (!StartedByServiceManager())
        return false;
    g_decided = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_dispatcher = std::thread([] {
        static wchar_t name[] = L"CorvaneClock";
        SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
        // from a console this fails at once (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT); as the service
        // it returns once the service has reported itself stopped
        ::StartServiceCtrlDispatcherW(table);
        ::SetEvent(g_decided);
    });
    ::WaitForSingleObject(g_decided, INFINITE);
    if (!g_service) {
        g_dispatcher.join();
        return false;
    }

    // the machine's folder, not the account's profile, unless --data-dir named one
    if (TSystemDirectories::DataDirectory().isEmpty()) {
        const QString folder = TSystemDirectories::ServiceDataDirectory();
        if (!folder.isEmpty() && QDir().mkpath(folder))
            TSystemDirectories::SetDataDirectory(folder);
    }
    ServiceNotify::SetWindowsChannel([](const QByteArray& message) { Tell(message); },
                                     std::chrono::milliseconds(HangMs));
    ServiceEventLog::Open();
    return true;
}

void Watch(TCorvaneClockEngine* engine)
{
    if (!g_service)
        return;
    g_engine = engine;

    // the end of the clock line as the end of the session brings it: no closing wait, the exit record
    const QPointer<TCorvaneClockEngine> target(engine);
    {
        Shared& s = S();
        const std::lock_guard<std::mutex> hold(s.lock);
        s.stop = [target] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target] {
                    if (TCorvaneClockEngine* e = target.data())
                        Guard::Run(e, [e] { e->HookProc(SessionHook::EndSessionMessage, 1, 0); });
                },
                Qt::QueuedConnection);
        };
    }
    QObject::connect(engine, &QObject::destroyed, [] {
        Shared& s = S();
        const std::lock_guard<std::mutex> hold(s.lock);
        s.stop = nullptr;
        s.reload = nullptr;
    });

    Guard::Bind(engine, &TCorvaneClockEngine::FailureTaken, engine, [](const QString& message) {
        ServiceEventLog::Write(ServiceEventLog::Event::Failure, message);
    });
    Guard::Bind(engine, &TCorvaneClockEngine::ClockOffsetCrossed, engine, [](const QString& line, bool past) {
        ServiceEventLog::Write(past ? ServiceEventLog::Event::ClockOff : ServiceEventLog::Event::ClockRight,
                               line);
    });
    auto up = std::make_shared<bool>(false);
    Guard::Bind(engine, &TCorvaneClockEngine::LinkStatusShown, engine, [engine, up](const QString& text) {
        const bool nowUp = text == QLatin1String("Connect");
        if (nowUp == *up)
            return;
        *up = nowUp;
        if (nowUp)
            ServiceEventLog::Write(ServiceEventLog::Event::LinkUp, LinkName(engine->Settings()));
        else
            ServiceEventLog::Write(ServiceEventLog::Event::LinkDown, text);
    });
}

void SetReload(std::function<void()> reload)
{
    if (!g_service)
        return;
    Shared& s = S();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.reload = [reload = std::move(reload)] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), reload, Qt::QueuedConnection);
    };
}

void Detach(int exitCode)
{
    if (!g_service)
        return;
    StopWatch();
    ServiceEventLog::Write(ServiceEventLog::Event::Stopped, QString::number(exitCode));
    ServiceEventLog::Close();
    g_exitCode = exitCode;
    ::SetEvent(g_finished);
    g_dispatcher.join();
}

QString WatchedServiceFolder()
{
    // wherever the registered service keeps its files (its --data-dir)
    return ServiceSetup::ServiceFolder();
}

QString InstalledServiceState()
{
    // connect and query only, which every user may
    QString state;
    const std::wstring name = ServiceSetup::ServiceName().toStdWString();
    if (SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE service = ::OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS)) {
            SERVICE_STATUS status = {};
            if (::QueryServiceStatus(service, &status)) {
                switch (status.dwCurrentState) {
                case SERVICE_RUNNING:
                    state = QStringLiteral("running");
                    break;
                case SERVICE_START_PENDING:
                    state = QStringLiteral("starting");
                    break;
                case SERVICE_STOP_PENDING:
                    state = QStringLiteral("stopping");
                    break;
                case SERVICE_STOPPED:
                    state = QStringLiteral("stopped");
                    break;
                default:
                    break;
                }
            }
            ::CloseServiceHandle(service);
        }
        ::CloseServiceHandle(manager);
    }
    return state;
}

} // namespace ServiceHost
