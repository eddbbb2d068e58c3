#pragma once

#include "CorvaneClockUnit.h"

#include <QMenuBar>
#include <QRect>
#include <QStringList>
#include <QTabWidget>
#include <QTest>

// What of the window's layout does not get the room it needs, as the window stands now: the client
// area below the menu bar smaller than designed, a page outside the page control, or a control
// (visible or not) reaching past its parent's edge. Each page is brought to the front in turn, since
// only the page in front is laid out. Empty when everything fits.
inline QStringList PageAreaFaults(TCorvaneClockForm& f)
{
    auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    };
    QStringList faults;
    const QRect client = f.Client->geometry();
    if (client.width() < 446 || client.height() < 206)
        faults << QStringLiteral("client area %1, designed 446x206").arg(text(client));
    if (client.top() < f.MainMenu1->geometry().bottom() + 1)
        faults << QStringLiteral("client area %1 under the menu bar %2")
                      .arg(text(client), text(f.MainMenu1->geometry()));
    if (!f.rect().contains(client))
        faults << QStringLiteral("client area %1 outside the window %2").arg(text(client), text(f.rect()));
    if (!f.Client->rect().contains(f.tabs->geometry()))
        faults << QStringLiteral("page control %1 outside the client area").arg(text(f.tabs->geometry()));

    const int front = f.tabs->currentIndex();
    for (int i = 0; i < f.tabs->count(); ++i) {
        QWidget* page = f.tabs->widget(i);
        f.tabs->setCurrentIndex(i);
        QTest::qWait(0);
        const QRect inTabs(page->mapTo(f.tabs, QPoint(0, 0)), page->size());
        if (!f.tabs->rect().contains(inTabs))
            faults << QStringLiteral("page %1 at %2 outside the page control %3")
                          .arg(page->objectName(), text(inTabs), text(f.tabs->rect()));
        // the room the page's controls take, against the page's own
        QRect needed;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (w->isWindow() || w->objectName().isEmpty())
                continue;
            if (w->parentWidget() == page)
                needed |= w->geometry();
            if (!w->parentWidget()->rect().contains(w->geometry()))
                faults << QStringLiteral("%1 at %2 reaches past %3 (%4)")
                              .arg(w->objectName(), text(w->geometry()), w->parentWidget()->objectName(),
                                   text(w->parentWidget()->rect()));
        }
        if (!page->rect().contains(needed))
            faults << QStringLiteral("page %1 is %2x%3; its controls need %4x%5")
                          .arg(page->objectName())
                          .arg(page->width())
                          .arg(page->height())
                          .arg(needed.right() + 1)
                          .arg(needed.bottom() + 1);
    }
    f.tabs->setCurrentIndex(front);
    return faults;
}
