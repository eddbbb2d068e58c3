#include "FatalExit.h"

#include "EventGuard.h"
#include "ExitProcs.h"
#include "Failure.h"
#include "StderrLine.h"

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>

namespace {

void Report(const char* what)
{
    // (the failure texts are UTF-8, as EFailure keeps them)
    StderrLine::Write(QStringLiteral("corvaneclock: unhandled failure: ") + QString::fromUtf8(what));
}

// A read through a pointer the compiler cannot see is bad, as a library's read of an empty queue's
// element is.
void Fault()
{
    volatile std::uintptr_t address = 8;
    [[maybe_unused]] const int value = *reinterpret_cast<volatile int*>(address);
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

void ArmTestFault()
{
    const QByteArray where = qgetenv("CORVANE_TEST_FAULT");
    if (where == "ui") {
        QTimer::singleShot(2000, [] { Guard::Run(nullptr, [] { Fault(); }); });
    } else if (where == "thread") {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            Fault();
        }).detach();
    } else if (where == "hang") {
        // the application's thread stops for good without a fault, as a deadlock would stop it
        QTimer::singleShot(2000, [] {
            Guard::Run(nullptr, [] {
                for (;;)
                    std::this_thread::sleep_for(std::chrono::hours(1));
            });
        });
    }
}

} // namespace Fatal
