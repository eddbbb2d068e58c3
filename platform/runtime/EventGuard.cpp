#include "EventGuard.h"

#include "StderrLine.h"

#include <QPointer>
#include <QtGlobal>

#include <deque>

namespace {
Guard::FailureHandler g_handler;
int g_count = 0;
QString g_last;
bool g_inHandler = false;

struct Waiting
{
    QPointer<QObject> sender;
    QString message;
};
std::deque<Waiting> g_waiting;
} // namespace

QString FailureMessage(const std::exception& e)
{
    if (auto* f = dynamic_cast<const EFailure*>(&e))
        return f->Message();
    return QString::fromLocal8Bit(e.what());
}

namespace Guard {

void SetFailureHandler(FailureHandler handler)
{
    g_handler = std::move(handler);
}

void ClearFailureHandler()
{
    g_handler = nullptr;
}

int FailureCount()
{
    return g_count;
}

QString LastFailureMessage()
{
    return g_last;
}

void Deliver(QObject* sender, QString message) noexcept
{
    ++g_count;
    g_last = message;
    if (!g_handler)
        return;
    // A failure that arrives while the handler runs (from an event loop nested in it) waits its turn:
    // each is handled once, in the order they came, after the current one, never by recursion.
    if (g_inHandler) {
        g_waiting.push_back({sender, std::move(message)});
        return;
    }
    g_inHandler = true;
    for (;;) {
        try {
            g_handler(sender, message);
        } catch (const std::exception& e) {
            StderrLine::Write(QStringLiteral("Failure: the failure handler raised: ") +
                              QString::fromLocal8Bit(e.what()));
        } catch (...) {
            StderrLine::Write(QStringLiteral("Failure: the failure handler raised an unknown failure"));
        }
        if (g_waiting.empty() || !g_handler)
            break;
        sender = g_waiting.front().sender;
        message = std::move(g_waiting.front().message);
        g_waiting.pop_front();
    }
    g_waiting.clear();
    g_inHandler = false;
}

} // namespace Guard
