#include "WindowBounds.h"

#include "EventGuard.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

TWindowBounds::TWindowBounds(QWidget* window) : QObject(window), m_window(window)
{
    m_window->installEventFilter(this);
    m_watch = WindowBoundsPlatform::Watch(this, window);
}

TWindowBounds::~TWindowBounds()
{
    m_window->removeEventFilter(this);
}

QMargins TWindowBounds::Frame() const
{
    // asked of the native window each time: the widget keeps the first answer it got
    const QWindow* native = m_window->windowHandle();
    return native ? native->frameMargins() : QMargins();
}

void TWindowBounds::SetBounds(const QRect& outer)
{
    m_outer = outer;
    m_held = true;
    Fit();
}

QRect TWindowBounds::Bounds() const
{
    if (m_held)
        return m_outer;
    return m_window->geometry().marginsAdded(Frame());
}

void TWindowBounds::Fit()
{
    m_frame = Frame();
    m_inner = m_outer.marginsRemoved(m_frame);
    if (m_window->geometry() != m_inner)
        m_window->setGeometry(m_inner);
    // a window may not become as small as asked: what it became is what is held
    m_inner = QRect(m_inner.topLeft(), m_window->geometry().size());
    m_outer = m_inner.marginsAdded(m_frame);
}

void TWindowBounds::FrameMayHaveChanged()
{
    if (!m_held || m_window->isMinimized() || m_window->isMaximized() || m_window->isFullScreen())
        return;
    if (Frame() != m_frame) {
        Fit();
        return;
    }
    // same frame, different place or size: someone else moved the window, and it stays where it is now
    if (m_window->geometry() != m_inner && m_window->isVisible())
        m_held = false;
}

bool TWindowBounds::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_window) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Expose:
        case QEvent::WindowStateChange:
            Guard::Run(this, [this] { FrameMayHaveChanged(); });
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, e);
}
