#include "SessionHook.h"

#include "ExitProcs.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace SessionHook {

static_assert(EndSessionMessage == WM_ENDSESSION);

namespace {

Hook g_hook;
bool g_ended = false;
const QObject* g_owner = nullptr;

// The hook hears of the session's end once, from whichever window Windows tells first.
bool EndSession(WPARAM wParam, LPARAM lParam)
{
    if (g_ended || !g_hook)
        return false;
    const bool handled = g_hook(WM_ENDSESSION, wParam, lParam);
    if (wParam && ApplicationQuitRequested()) {
        g_ended = true;
        // Windows may end the process as soon as this message returns, before the event loop
        // unwinds, so the exit record is written now; the later run in main() does nothing.
        ExitProcs::RunExitProcs(0);
    }
    return handled;
}

// Sees every message of the application's windows before Qt handles it. Each top-level window gets the
// end-of-session message.
class EndSessionFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        return msg->message == WM_ENDSESSION && EndSession(msg->wParam, msg->lParam);
    }
};

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        EndSession(wParam, lParam);
        return 0;
    }
    // The way another program asks this one to end (the uninstaller and an upgrade before they replace
    // its files): as at the end of the session, so the exit record is written.
    if (message == WM_CLOSE) {
        EndSession(TRUE, 0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window that is never shown, so the session's end reaches a program whose Qt windows have
// no native window (headless, offscreen) or none yet: Windows tells only top-level windows, and ends a
// process that has none without a word. (Qt's own message window is not top-level.) Its class,
// "CorvaneClockSession", is how other programs find a running one (FindWindow).
void CreateSessionWindow()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = SessionWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"CorvaneClockSession";
    ::RegisterClassW(&wc);
    ::CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"Corvane Clock session", WS_POPUP, 0, 0, 0, 0,
                      nullptr, nullptr, instance, nullptr);
}

} // namespace

void Install(QObject* owner, Hook hook)
{
    static EndSessionFilter* filter = nullptr;
    if (!filter) {
        filter = new EndSessionFilter;
        QCoreApplication::instance()->installNativeEventFilter(filter);
        CreateSessionWindow();
    }
    g_hook = std::move(hook);
    g_owner = owner;
    QObject::connect(owner, &QObject::destroyed, [owner] {
        if (g_owner == owner) {
            g_owner = nullptr;
            g_hook = nullptr;
        }
    });
}

void SetReload(std::function<void()>)
{
    // no hang-up signal here
}

} // namespace SessionHook
