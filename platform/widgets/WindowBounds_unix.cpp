#include "WindowBounds.h"

#include "EventGuard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <cstring>

namespace {

// X11 core event codes and where the affected window sits in each event (the protocol's own layout)
constexpr uint8_t ReparentNotify = 21;
constexpr uint8_t ConfigureNotify = 22;
constexpr uint8_t PropertyNotify = 28;

uint32_t Field(const void* event, std::size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(event) + offset, sizeof v);
    return v;
}

// The frame's size arrives as a window property (_NET_FRAME_EXTENTS) after the window is mapped and
// reparented; Qt reads it lazily and tells no widget. Any such report about the window makes the
// bounds look again, once Qt has handled the event.
class FrameListener : public QObject, public QAbstractNativeEventFilter
{
public:
    FrameListener(TWindowBounds* bounds, QWidget* window)
        : QObject(bounds), m_bounds(bounds), m_window(window)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameListener() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !m_window ||
            !m_window->testAttribute(Qt::WA_WState_Created))
            return false;
        const auto type = static_cast<uint8_t>(*static_cast<const uint8_t*>(message) & 0x7f);
        uint32_t subject = 0;
        if (type == PropertyNotify)
            subject = Field(message, 4);
        else if (type == ConfigureNotify || type == ReparentNotify)
            subject = Field(message, 8);
        else
            return false;
        if (subject != static_cast<uint32_t>(m_window->internalWinId()))
            return false;
        QMetaObject::invokeMethod(
            this,
            [b = m_bounds] {
                if (b)
                    Guard::Run(b, [&b] { b->FrameMayHaveChanged(); });
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QPointer<TWindowBounds> m_bounds;
    QPointer<QWidget> m_window;
};

} // namespace

namespace WindowBoundsPlatform {

QObject* Watch(TWindowBounds* bounds, QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return new FrameListener(bounds, window);
}

} // namespace WindowBoundsPlatform
