#include "SessionHook.h"

#include "ExitProcs.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace SessionHook {

static_assert(EndSessionMessage == WM_ENDSESSION);

namespace {

// Sees every message of the application's windows before Qt handles it. Each top-level window gets the
// end-of-session message; the hook hears of the session's end once.
class EndSessionFilter : public QAbstractNativeEventFilter
{
public:
    Hook hook;
    bool ended = false;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG" || !hook)
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_ENDSESSION || ended)
            return false;
        const bool handled = hook(msg->message, msg->wParam, msg->lParam);
        if (msg->wParam && ApplicationQuitRequested()) {
            ended = true;
            // Windows may end the process as soon as this message returns, before the event loop
            // unwinds, so the exit record is written now; the later run in main() does nothing.
            ExitProcs::RunExitProcs(0);
        }
        return handled;
    }
};

EndSessionFilter* g_filter = nullptr;
const QObject* g_owner = nullptr;

} // namespace

void Install(QObject* owner, Hook hook)
{
    if (!g_filter) {
        g_filter = new EndSessionFilter;
        QCoreApplication::instance()->installNativeEventFilter(g_filter);
    }
    g_filter->hook = std::move(hook);
    g_owner = owner;
    QObject::connect(owner, &QObject::destroyed, [owner] {
        if (g_owner == owner) {
            g_owner = nullptr;
            g_filter->hook = nullptr;
        }
    });
}

} // namespace SessionHook
