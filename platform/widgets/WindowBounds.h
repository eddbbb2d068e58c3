#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>

class QWidget;

// Keeps a top-level window's outer bounds (frame included) where they were asked for. A window manager
// draws the frame and tells its size only once the window is on the screen, sometimes later still, and
// may change it; each time it does, the inner area is fitted again so that the frame covers the asked
// bounds. That holds until the window is moved or resized by anything else (the user, the window
// manager placing it elsewhere).
class TWindowBounds : public QObject
{
    Q_OBJECT
public:
    explicit TWindowBounds(QWidget* window);
    ~TWindowBounds() override;

    // The smallest inner size (inside the frame) bounds may leave: the window's designed size. The
    // frame comes on top of it, so the outer bounds are never smaller than the designed size and the
    // frame together, whatever the frame measures.
    void SetLeastSize(const QSize& inner) { m_least = inner; }
    // Bounds read from the settings: held as asked, once made to land on a screen there is now
    // (PlacedOnScreens, with the screens' available areas and the least size with the frame); placed
    // again each time the frame's size becomes known or changes.
    void SetBounds(const QRect& outer);
    // While held: the asked bounds. Otherwise the window's present outer bounds as the window system
    // reports them. A change not yet judged is judged first.
    QRect Bounds();
    bool Held() const { return m_held; }

    // Looks at the frame again; the platform part calls this when the window system reports a change
    // to the window's frame or place.
    void FrameMayHaveChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QMargins Frame() const;
    QRect Native() const;
    void Fit();
    void Settle();

    QWidget* m_window;
    QSize m_least;          // inner
    QRect m_asked;          // the bounds as read from the settings
    QList<QRect> m_screens; // the screens' available areas when they were read
    QRect m_outer;
    QRect m_inner;    // the inner area last asked for
    QMargins m_frame; // the frame it was worked out with
    bool m_held = false;
    // every place and size asked for while held: the window system may answer an earlier request
    // after a later one, and such an answer is no move by anyone else
    QList<QPoint> m_askedPlaces;
    QList<QSize> m_askedSizes;
    int m_reasks = 0;
    QTimer m_settle;
    QObject* m_watch = nullptr; // the platform's listener to the window system, if it needs one
};

// Outer bounds from a settings file made to land on a screen there is now, as desktop programs do when
// the monitor they were saved on has gone: at least `least` in size (and no larger than the screen's
// area, unless that is smaller than `least`), on the screen whose area they overlap most, else the
// nearest one, and moved inside that area. `screens` are the screens' available areas (without task
// bars and panels); with none, the bounds are only given their least size.
QRect PlacedOnScreens(const QRect& outer, const QSize& least, const QList<QRect>& screens);

namespace WindowBoundsPlatform {
// Calls bounds->FrameMayHaveChanged() after the window system reports something about the window's
// frame that Qt passes on to no widget event. Returns the listener (owned by bounds), or nullptr where
// none is needed.
QObject* Watch(TWindowBounds* bounds, QWidget* window);
} // namespace WindowBoundsPlatform
