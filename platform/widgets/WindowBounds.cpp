#include "WindowBounds.h"

#include "EventGuard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {
// how long the window system must be quiet before the window's place is judged
constexpr int SettleMs = 200;
// enough for a window manager that answers late; one that keeps refusing ends the hold
constexpr int MaxReasks = 4;

// How far apart two rectangles are (0 when they touch or overlap), squared.
qint64 DistanceSquared(const QRect& a, const QRect& b)
{
    const qint64 dx = std::max({qint64(a.left()) - b.right(), qint64(b.left()) - a.right(), qint64(0)});
    const qint64 dy = std::max({qint64(a.top()) - b.bottom(), qint64(b.top()) - a.bottom(), qint64(0)});
    return dx * dx + dy * dy;
}

qint64 Area(const QRect& r)
{
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

// One edge's start moved so that [start, start + length) lies inside [low, low + room), or starts at low
// when it cannot.
int Inside(int start, int length, int low, int room)
{
    return std::max(low, std::min(start, low + room - length));
}
} // namespace

QRect PlacedOnScreens(const QRect& outer, const QSize& least, const QList<QRect>& screens)
{
    QRect r(outer.topLeft(), outer.size().expandedTo(least));
    const QRect* best = nullptr;
    qint64 bestOverlap = 0;
    qint64 bestDistance = 0;
    for (const QRect& screen : screens) {
        if (screen.isEmpty())
            continue;
        const qint64 overlap = Area(r.intersected(screen));
        const qint64 distance = DistanceSquared(r, screen);
        if (!best || overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            best = &screen;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    if (!best)
        return r;
    const QRect& area = *best;
    r.setWidth(std::max(std::min(r.width(), area.width()), least.width()));
    r.setHeight(std::max(std::min(r.height(), area.height()), least.height()));
    r.moveTo(Inside(r.left(), r.width(), area.left(), area.width()),
             Inside(r.top(), r.height(), area.top(), area.height()));
    return r;
}

TWindowBounds::TWindowBounds(QWidget* window) : QObject(window), m_window(window)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] { Guard::Run(this, [this] { Settle(); }); });
    m_window->installEventFilter(this);
    m_watch = WindowBoundsPlatform::Watch(this, window);
}

TWindowBounds::~TWindowBounds()
{
    m_window->removeEventFilter(this);
}

QMargins TWindowBounds::Frame() const
{
    // asked of the native window each time: the widget keeps the first answer it got. While the window
    // manager is still framing the window the answer can be nonsense (negative); that is no news.
    const QWindow* native = m_window->windowHandle();
    const QMargins m = native ? native->frameMargins() : QMargins();
    if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0)
        return m_frame;
    return m;
}

QRect TWindowBounds::Native() const
{
    const QWindow* native = m_window->windowHandle();
    return native && m_window->testAttribute(Qt::WA_WState_Created) ? native->geometry()
                                                                    : m_window->geometry();
}

void TWindowBounds::SetBounds(const QRect& outer)
{
    m_asked = outer;
    m_screens.clear();
    for (const QScreen* screen : QGuiApplication::screens())
        m_screens.append(screen->availableGeometry());
    m_held = true;
    m_askedPlaces.clear();
    m_askedSizes.clear();
    m_reasks = 0;
    Fit();
}

QRect TWindowBounds::Bounds()
{
    if (m_held && m_settle.isActive()) {
        m_settle.stop();
        Settle();
    }
    if (m_held)
        return m_outer;
    return Native().marginsAdded(Frame());
}

void TWindowBounds::Fit()
{
    m_frame = Frame();
    // the least size is the inside's: with a frame of any size the designed client area stays whole
    const QSize leastOuter = m_least.grownBy(m_frame);
    m_outer = PlacedOnScreens(m_asked, leastOuter, m_screens);
    m_inner = m_outer.marginsRemoved(m_frame);
    if (!m_askedPlaces.contains(m_inner.topLeft()))
        m_askedPlaces.append(m_inner.topLeft());
    if (!m_askedSizes.contains(m_inner.size()))
        m_askedSizes.append(m_inner.size());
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
    if (Frame() != m_frame)
        Fit();
    // the window system reports in bursts, and not always in the order things were asked: the place is
    // judged once it has been quiet for a while
    m_settle.start();
}

void TWindowBounds::Settle()
{
    if (!m_held || !m_window->isVisible() || m_window->isMinimized() || m_window->isMaximized() ||
        m_window->isFullScreen())
        return;
    if (Frame() != m_frame) {
        Fit();
        m_settle.start();
        return;
    }
    // the native window's word: the widget's copy can be a request the window system never carried out
    const QRect now = Native();
    if (now == m_inner)
        return;
    // made only of places and sizes asked for before: a late answer to an earlier request
    if (m_askedPlaces.contains(now.topLeft()) && m_askedSizes.contains(now.size()) && m_reasks < MaxReasks) {
        ++m_reasks;
        if (QWindow* native = m_window->windowHandle())
            native->setGeometry(m_inner);
        m_settle.start();
        return;
    }
    // a place or size nobody here asked for: someone else moved the window, and it stays there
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
