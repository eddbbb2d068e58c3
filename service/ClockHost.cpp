#include "ClockHost.h"

#include "ClockSync.h"
#include "CorvaneClockEngine.h"
#include "EventGuard.h"
#include "ListenAddress.h"
#include "MonitorServer.h"
#include "ServiceNotify.h"
#include "StderrLine.h"

namespace ClockHost {

namespace {

// The monitoring server, a child of the engine so that it goes with it; the clocks do not depend on
// it, so a failure to listen is logged and the link goes on as it is.
void Serve(TCorvaneClockEngine& engine)
{
    if (engine.findChild<Monitor::Server*>() || engine.MonitorListen().trimmed().isEmpty())
        return;
    const Monitor::ListenAddress where = Monitor::ParseListenAddress(engine.MonitorListen());
    if (!where.ok()) {
        engine.LogFailure(QStringLiteral("Monitoring server not started: %1 (%2)")
                              .arg(where.problem, engine.MonitorListenSource()));
        return;
    }
    TCorvaneClockEngine* e = &engine;
    auto* server = new Monitor::Server([e] { return e->MonitorReport(); }, e);
    QString why;
    if (!server->Listen(where, &why)) {
        delete server;
        engine.LogFailure(
            QStringLiteral("Monitoring server not started: cannot listen on %1: %2").arg(where.Text(), why));
        return;
    }
    Monitor::ListenAddress bound = where;
    bound.port = server->Port();
    StderrLine::Write(QStringLiteral("Monitoring: serving http://%1/").arg(bound.Text()));
}

} // namespace

quint16 MonitorPort(const TCorvaneClockEngine& engine)
{
    const auto* server = engine.findChild<Monitor::Server*>();
    return server ? server->Port() : 0;
}

void Wire(TCorvaneClockEngine& engine)
{
    TCorvaneClockEngine* e = &engine;
    Guard::Bind(e, &TCorvaneClockEngine::LinkLineChanged, e,
                [](const QString& text) { StderrLine::Write(QStringLiteral("Link: ") + text); });
    Guard::Bind(e, &TCorvaneClockEngine::FailureTaken, e,
                [](const QString& message) { StderrLine::Write(QStringLiteral("Failure: ") + message); });
    Guard::Bind(e, &TCorvaneClockEngine::ClockSyncChanged, e,
                [](const ClockSync::Reading& reading) { StderrLine::Write(ClockSync::LineText(reading)); });
    Guard::Bind(e, &TCorvaneClockEngine::ClockOffsetCrossed, e,
                [](const QString& line, bool) { StderrLine::Write(line); });
    Guard::Bind(e, &TCorvaneClockEngine::StandbyChanged, e,
                [](const QString& line) { StderrLine::Write(line); });
    Guard::Bind(e, &TCorvaneClockEngine::SummaryChanged, e,
                [](const QString& summary) { ServiceNotify::Status(summary); });
    Guard::Bind(e, &TCorvaneClockEngine::Ticked, e, [] { ServiceNotify::Alive(); });
    Guard::Bind(e, &TCorvaneClockEngine::Started, e, [e] { Serve(*e); });
    // the manager's watchdog hears from the frame tick, so it ticks with the link down too
    engine.SetTickWhileDown(ServiceNotify::WatchdogInterval().count() > 0);
}

} // namespace ClockHost
