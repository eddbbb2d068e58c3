#include "FatalExit.h"

#include "ExitProcs.h"
#include "Failure.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

void Report(const char* what)
{
    std::fprintf(stderr, "corvaneclock: unhandled failure: %s\n", what);
}

[[noreturn]] void OnTerminate()
{
    if (const std::exception_ptr p = std::current_exception()) {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            Report(e.what());
        } catch (...) {
            Report("unknown");
        }
    } else {
        Report("terminate");
    }
    ExitProcs::RunExitProcs(Fatal::FailureExitCode);
    std::_Exit(Fatal::FailureExitCode);
}

} // namespace

namespace Fatal {

int Run(const std::function<int()>& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        Report(e.what());
    } catch (...) {
        Report("unknown");
    }
    ExitProcs::RunExitProcs(FailureExitCode);
    return FailureExitCode;
}

void InstallTerminateHandler()
{
    std::set_terminate(&OnTerminate);
}

} // namespace Fatal
