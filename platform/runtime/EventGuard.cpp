#include "EventGuard.h"

#include <QtGlobal>

namespace {
Guard::FailureHandler g_handler;
int g_count = 0;
QString g_last;
bool g_inHandler = false;
QObject* g_pendingSender = nullptr;
QString g_pending;
bool g_hasPending = false;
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
    // A failure raised inside the handler's own event waits must not recurse: the latest one is handled
    // once after the current one; failures thrown by the handler itself are dropped.
    if (g_inHandler) {
        g_pendingSender = sender;
        g_pending = message;
        g_hasPending = true;
        return;
    }
    g_inHandler = true;
    for (int round = 0; round < 2; ++round) {
        try {
            g_handler(sender, message);
        } catch (const std::exception& e) {
            qWarning("failure handler raised: %s", e.what());
        } catch (...) {
            qWarning("failure handler raised an unknown failure");
        }
        if (!g_hasPending)
            break;
        g_hasPending = false;
        sender = g_pendingSender;
        message = g_pending;
    }
    g_hasPending = false;
    g_inHandler = false;
}

} // namespace Guard
