#include "ClockHost.h"

#include "ClockSync.h"
#include "CorvaneClockEngine.h"
#include "EventGuard.h"
#include "ServiceNotify.h"
#include "StderrLine.h"

namespace ClockHost {

void Wire(TCorvaneClockEngine& engine)
{
    TCorvaneClockEngine* e = &engine;
    Guard::Bind(e, &TCorvaneClockEngine::LinkLineChanged, e,
                [](const QString& text) { StderrLine::Write(QStringLiteral("Link: ") + text); });
    Guard::Bind(e, &TCorvaneClockEngine::FailureTaken, e,
                [](const QString& message) { StderrLine::Write(QStringLiteral("Failure: ") + message); });
    Guard::Bind(e, &TCorvaneClockEngine::ClockSyncChanged, e,
                [](const ClockSync::Reading& reading) { StderrLine::Write(ClockSync::LineText(reading)); });
    Guard::Bind(e, &TCorvaneClockEngine::SummaryChanged, e,
                [](const QString& summary) { ServiceNotify::Status(summary); });
    Guard::Bind(e, &TCorvaneClockEngine::Ticked, e, [] { ServiceNotify::Alive(); });
    // the manager's watchdog hears from the frame tick, so it ticks with the link down too
    engine.SetTickWhileDown(ServiceNotify::WatchdogInterval().count() > 0);
}

} // namespace ClockHost
