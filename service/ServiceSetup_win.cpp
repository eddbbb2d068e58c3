// Registering corvaneclockd with the Windows service control manager, and its Application log source.
#include "ServiceSetup.h"

#include "ConsoleOutput.h"
#include "StderrLine.h"
#include "SystemDirs.h"

#include <QDir>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>

namespace ServiceSetup {
namespace {

// The account the service runs under. LocalService has the fewest rights of the built-in service
// accounts and is enough: serial ports are open to ordinary accounts (any user's terminal program opens
// COM ports), it may make outgoing TCP connections (with no credentials, which a serial device server
// does not ask for), and its data folder is made writable for it below. LocalSystem would give a
// program that talks to the network the whole machine.
const wchar_t* const ServiceAccount = L"NT AUTHORITY\\LocalService";

const wchar_t* const EventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Corvane Clock";

std::wstring Wide(const QString& text)
{
    return text.toStdWString();
}

QString SystemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, length).trimmed() : QString();
    ::LocalFree(buffer);
    if (text.isEmpty())
        text = QStringLiteral("system error %1").arg(code);
    return text;
}

// One line on standard error; answers the code the program ends with.
int Fail(const QString& program, const QString& what, DWORD code)
{
    StderrLine::Write(QStringLiteral("%1: %2").arg(program, what));
    return code ? static_cast<int>(code) : 1;
}

int FailSystem(const QString& program, const QString& doing, DWORD code)
{
    if (code == ERROR_ACCESS_DENIED)
        return Fail(program,
                    QStringLiteral("%1 needs administrator rights: run it from an elevated command prompt")
                        .arg(doing),
                    code);
    return Fail(program, QStringLiteral("%1 failed: %2").arg(doing, SystemMessage(code)), code);
}

class Handle
{
public:
    explicit Handle(SC_HANDLE h) : FHandle(h) {}
    ~Handle()
    {
        if (FHandle)
            ::CloseServiceHandle(FHandle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SC_HANDLE get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }

private:
    SC_HANDLE FHandle;
};

// The service manager, or the code of why it cannot be reached.
SC_HANDLE OpenManager(DWORD access, DWORD& error)
{
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, access);
    error = manager ? 0 : ::GetLastError();
    return manager;
}

int FailManager(const QString& program, DWORD error)
{
    if (error == ERROR_ACCESS_DENIED)
        return FailSystem(program, QStringLiteral("changing the services"), error);
    return Fail(program,
                QStringLiteral("cannot reach the service control manager: %1").arg(SystemMessage(error)),
                error);
}

// The folder made, and LocalService given the right to change what is in it (inherited by every file
// created or copied there later), so the service can write its logs; it cannot change the folder's own
// rights.
DWORD PrepareDataFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return ERROR_PATH_NOT_FOUND;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    if (!::CreateWellKnownSid(WinLocalServiceSid, nullptr, sid, &sidSize))
        return ::GetLastError();
    const std::wstring path = Wide(QDir::toNativeSeparators(folder));
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, &current, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return error;
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    PACL updated = nullptr;
    error = ::SetEntriesInAclW(1, &access, current, &updated);
    if (error == ERROR_SUCCESS)
        error = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
    ::LocalFree(updated);
    ::LocalFree(descriptor);
    return error;
}

// The Application log's source: its texts come from this program's message table.
DWORD RegisterLogSource(const QString& programFile)
{
    HKEY key = nullptr;
    LSTATUS error = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_SET_VALUE, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS)
        return static_cast<DWORD>(error);
    const std::wstring file = Wide(programFile);
    error = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(file.c_str()),
                             static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    if (error == ERROR_SUCCESS)
        error = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                 sizeof types);
    ::RegCloseKey(key);
    return static_cast<DWORD>(error);
}

// Description, restart after every failure, and a non-zero exit counting as a failure too (a service
// that ends with an error code, not only one that crashes).
DWORD Configure(SC_HANDLE service, const QString& program)
{
    std::wstring description = Wide(Description());
    SERVICE_DESCRIPTIONW text = {description.data()};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text))
        return ::GetLastError();
    SC_ACTION actions[3];
    for (SC_ACTION& a : actions) {
        a.Type = SC_ACTION_RESTART;
        a.Delay = RestartDelayMs;
    }
    SERVICE_FAILURE_ACTIONSW failure = {};
    failure.dwResetPeriod = FailureResetSeconds;
    failure.cActions = 3; // the last one repeats for every later failure
    failure.lpsaActions = actions;
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        return ::GetLastError();
    SERVICE_FAILURE_ACTIONS_FLAG flag = {TRUE};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        // Wine's service manager knows no such setting (and keeps no recovery at all): said, not fatal
        if (::GetLastError() != ERROR_INVALID_LEVEL)
            return ::GetLastError();
        StderrLine::Write(
            QStringLiteral("%1: this service manager does not restart a service that ends with an "
                           "error code (only one that crashes, if any)")
                .arg(program));
    }
    return ERROR_SUCCESS;
}

// The options a registered service runs with, read back from its command line as the C runtime will
// split it.
Registration Registered(SC_HANDLE service)
{
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(service, config, needed, &needed) || !config->lpBinaryPathName ||
        !*config->lpBinaryPathName)
        return {};
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(config->lpBinaryPathName, &count);
    if (!split)
        return {};
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << QString::fromWCharArray(split[i]);
    ::LocalFree(split);
    return RegisteredOptions(arguments);
}

// A line on standard output.
void Say(const QString& text)
{
    ConsoleOutput::Write(ConsoleOutput::Stream::Output, text + QLatin1Char('\n'));
}

} // namespace

int Install(const Registration& given, const QString& program)
{
    // refused as the service's start would find them, before anything is changed
    if (const QString problem = OptionsProblem(given); !problem.isEmpty())
        return Fail(program, problem, 2);
    DWORD error = 0;
    const Handle manager(OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE, error));
    if (!manager)
        return FailManager(program, error);

    // a second install (an upgrade's among them) keeps the options it is not given again
    const std::wstring name = Wide(ServiceName());
    Registration registration = given;
    QString kept;
    {
        const Handle existing(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
        if (existing)
            registration = Updated(given, Registered(existing.get()), &kept);
    }

    const QString folder =
        registration.dataDir.isEmpty() ? TSystemDirectories::ServiceDataDirectory() : registration.dataDir;
    if (folder.isEmpty())
        return Fail(program, QStringLiteral("the system names no common application data folder"),
                    ERROR_PATH_NOT_FOUND);
    error = PrepareDataFolder(folder);
    if (error == ERROR_PATH_NOT_FOUND)
        return Fail(program,
                    QStringLiteral("cannot make the data directory %1").arg(QDir::toNativeSeparators(folder)),
                    error);
    if (error != ERROR_SUCCESS)
        return FailSystem(
            program,
            QStringLiteral("giving the service the data directory %1").arg(QDir::toNativeSeparators(folder)),
            error);

    const std::wstring display = Wide(DisplayName());
    const std::wstring image = Wide(ImagePath(registration));
    bool updated = false;
    Handle service(::CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    image.c_str(), nullptr, nullptr, nullptr, ServiceAccount, L""));
    if (!service) {
        error = ::GetLastError();
        if (error == ERROR_SERVICE_MARKED_FOR_DELETE)
            return Fail(
                program,
                QStringLiteral("the service %1 is being removed; close the Services console (or restart "
                               "Windows) and install it again")
                    .arg(ServiceName()),
                error);
        if (error != ERROR_SERVICE_EXISTS)
            return FailSystem(program, QStringLiteral("installing the service %1").arg(ServiceName()), error);
        // a second install takes the new program path and options
        Handle existing(
            ::OpenServiceW(manager.get(), name.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG));
        if (!existing)
            return FailSystem(program, QStringLiteral("updating the service %1").arg(ServiceName()),
                              ::GetLastError());
        if (!::ChangeServiceConfigW(existing.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                                    ServiceAccount, L"", display.c_str()))
            return FailSystem(program, QStringLiteral("updating the service %1").arg(ServiceName()),
                              ::GetLastError());
        error = Configure(existing.get(), program);
        updated = true;
    } else {
        error = Configure(service.get(), program);
    }
    if (error != ERROR_SUCCESS)
        return FailSystem(program, QStringLiteral("setting the service's recovery"), error);
    error = RegisterLogSource(registration.program);
    if (error != ERROR_SUCCESS)
        return FailSystem(program, QStringLiteral("registering the Application log source"), error);

    if (!kept.isEmpty())
        Say(QStringLiteral("%1: keeping the registered %2 (give an option again to change it)")
                .arg(program, kept));
    Say(QStringLiteral("%1: the service %2 is %3 (automatic start, restarted 10 s after a failure): %4")
            .arg(program, ServiceName(), updated ? QStringLiteral("updated") : QStringLiteral("installed"),
                 ImagePath(registration)));
    Say(QStringLiteral("%1: settings and logs in %2").arg(program, QDir::toNativeSeparators(folder)));
    return 0;
}

int Remove(const QString& program)
{
    DWORD error = 0;
    const Handle manager(OpenManager(SC_MANAGER_CONNECT, error));
    if (!manager)
        return FailManager(program, error);
    const std::wstring name = Wide(ServiceName());
    const Handle service(
        ::OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        error = ::GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            // a log source left behind by an earlier removal goes all the same
            ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey);
            return Fail(program, QStringLiteral("the service %1 is not installed").arg(ServiceName()), error);
        }
        return FailSystem(program, QStringLiteral("removing the service %1").arg(ServiceName()), error);
    }

    // stopped first, and waited for: its exit record is written, and its process gone (its program file
    // free), before the service is
    SERVICE_STATUS_PROCESS running = {};
    DWORD needed = 0;
    std::unique_ptr<void, decltype(&::CloseHandle)> process(nullptr, &::CloseHandle);
    bool processGone = false;
    if (::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&running),
                               sizeof running, &needed) &&
        running.dwProcessId != 0) {
        process.reset(::OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId));
        // no process of that number any more
        processGone = !process && ::GetLastError() == ERROR_INVALID_PARAMETER;
    }
    // A process that ended without telling the service manager (killed, or crashed past its own
    // records) leaves a service that still counts as running to a manager that does not watch its
    // processes, as Wine's: it cannot be asked to stop ("pipe closed"), and is removed as it is.
    const auto gone = [&] {
        return processGone || (process && ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0);
    };
    SERVICE_STATUS status = {};
    if (::QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
            error = ::GetLastError();
            if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && !gone())
                return FailSystem(program, QStringLiteral("stopping the service %1").arg(ServiceName()),
                                  error);
        }
        const ULONGLONG deadline = ::GetTickCount64() + 60000;
        while (::QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
            if (gone()) {
                Say(QStringLiteral("%1: the service %2's process has ended without saying so; removing it as "
                                   "it is")
                        .arg(program, ServiceName()));
                break;
            }
            if (::GetTickCount64() > deadline)
                return Fail(program,
                            QStringLiteral("the service %1 did not stop within 60 s").arg(ServiceName()),
                            ERROR_SERVICE_REQUEST_TIMEOUT);
            ::Sleep(200);
        }
    }
    if (process)
        ::WaitForSingleObject(process.get(), 10000);
    // the log source first: when it cannot go, the registration stays too, and a second removal (the
    // uninstaller's, which then keeps the program) finds both
    const LSTATUS removed = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey);
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND)
        return FailSystem(program, QStringLiteral("removing the Application log source"),
                          static_cast<DWORD>(removed));
    if (!::DeleteService(service.get())) {
        error = ::GetLastError();
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE)
            return FailSystem(program, QStringLiteral("removing the service %1").arg(ServiceName()), error);
    }
    Say(QStringLiteral("%1: the service %2 is removed; its settings and logs stay")
            .arg(program, ServiceName()));
    return 0;
}

QString ServiceFolder()
{
    DWORD error = 0;
    const Handle manager(OpenManager(SC_MANAGER_CONNECT, error));
    if (!manager)
        return QString();
    const std::wstring name = Wide(ServiceName());
    const Handle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service)
        return QString();
    const Registration registered = Registered(service.get());
    return registered.dataDir.isEmpty() ? TSystemDirectories::ServiceDataDirectory() : registered.dataDir;
}

int Reload(const QString& program)
{
    DWORD error = 0;
    const Handle manager(OpenManager(SC_MANAGER_CONNECT, error));
    if (!manager)
        return FailManager(program, error);
    const std::wstring name = Wide(ServiceName());
    const QString doing =
        QStringLiteral("asking the service %1 to read its settings again").arg(ServiceName());
    // the right that "parameters changed" needs, with pause and continue
    const Handle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_PAUSE_CONTINUE));
    if (!service) {
        error = ::GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return Fail(program, QStringLiteral("the service %1 is not installed").arg(ServiceName()), error);
        return FailSystem(program, doing, error);
    }
    SERVICE_STATUS status = {};
    if (!::ControlService(service.get(), SERVICE_CONTROL_PARAMCHANGE, &status)) {
        error = ::GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE)
            return Fail(program, QStringLiteral("the service %1 does not run").arg(ServiceName()), error);
        return FailSystem(program, doing, error);
    }
    // what it made of them goes to its Exception.log and the Application log
    Say(QStringLiteral("%1: the service %2 reads its settings again").arg(program, ServiceName()));
    return 0;
}

} // namespace ServiceSetup
