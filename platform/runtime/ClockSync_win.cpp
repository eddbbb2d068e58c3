#include "ClockSync.h"

#include <windows.h>

namespace ClockSync {
namespace {

// Whether the Windows Time service runs: -1 cannot tell, 0 no, 1 yes.
int TimeServiceRunning()
{
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return -1;
    int running = -1;
    if (SC_HANDLE service = ::OpenServiceW(manager, L"W32Time", SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        if (::QueryServiceStatus(service, &status))
            running = status.dwCurrentState == SERVICE_RUNNING ? 1 : 0;
        ::CloseServiceHandle(service);
    } else if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
        running = 0;
    }
    ::CloseServiceHandle(manager);
    return running;
}

} // namespace

KernelState ReadSystem()
{
    // Windows gives no error estimate: a clock counts as disciplined while the time service runs and
    // the system takes its adjustments; a stopped service or adjustments switched off leave it free.
    KernelState k;
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL adjustmentDisabled = TRUE;
    if (!::GetSystemTimeAdjustment(&adjustment, &increment, &adjustmentDisabled)) {
        k.failure = QStringLiteral("GetSystemTimeAdjustment failed (%1)").arg(::GetLastError());
        return k;
    }
    const int running = TimeServiceRunning();
    if (running < 0) {
        k.failure = QStringLiteral("the Windows Time service cannot be asked");
        return k;
    }
    k.answered = true;
    if (running == 0 || adjustmentDisabled) {
        k.result = TimeError;
        k.status = StaUnsync;
    } else {
        k.result = TimeOk;
    }
    return k;
}

} // namespace ClockSync
