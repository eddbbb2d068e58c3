#include "WindowBounds.h"

#include <QTest>

// Bounds read from the settings land on a screen there is now, whatever screens they were saved on.
class TestWindowBounds : public QObject
{
    Q_OBJECT

    static constexpr QSize Designed{446, 250};

private slots:
    void placedOnScreens_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("placed");
        const QList<QRect> one{QRect(0, 0, 1024, 768)};
        // a second monitor right of the first, and one left of it with a task bar along its bottom
        const QList<QRect> two{QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)};
        const QList<QRect> left{QRect(-1280, 0, 1280, 984), QRect(0, 0, 1024, 768)};

        QTest::newRow("on the screen: as saved")
            << QRect(120, 100, 470, 300) << one << QRect(120, 100, 470, 300);
        QTest::newRow("on the second screen: as saved")
            << QRect(1700, 200, 470, 300) << two << QRect(1700, 200, 470, 300);
        QTest::newRow("the second screen gone: moved onto the first")
            << QRect(1900, 200, 470, 300) << one << QRect(554, 200, 470, 300);
        QTest::newRow("left of the screen") << QRect(-900, 40, 470, 300) << one << QRect(0, 40, 470, 300);
        QTest::newRow("far below the screen")
            << QRect(100, 3000, 470, 300) << one << QRect(100, 468, 470, 300);
        QTest::newRow("half over the right edge")
            << QRect(800, 100, 470, 300) << one << QRect(554, 100, 470, 300);
        QTest::newRow("overlapping two screens: onto the one it covers most")
            << QRect(900, 100, 470, 300) << two << QRect(1024, 100, 470, 300);
        QTest::newRow("below the left screen's task bar: moved above it")
            << QRect(-600, 900, 470, 300) << left << QRect(-600, 684, 470, 300);
        QTest::newRow("too small: the designed size")
            << QRect(100, 100, 20, 10) << one << QRect(100, 100, 446, 250);
        QTest::newRow("too small and off the screen")
            << QRect(1900, 900, 20, 10) << one << QRect(578, 518, 446, 250);
        QTest::newRow("larger than the screen: the screen's size")
            << QRect(-50, -50, 3000, 2000) << one << QRect(0, 0, 1024, 768);
        QTest::newRow("a screen smaller than the designed size: the designed size at its corner")
            << QRect(50, 50, 470, 300) << QList<QRect>{QRect(0, 0, 400, 200)} << QRect(0, 0, 446, 250);
        QTest::newRow("no screen known: only the least size")
            << QRect(1900, 200, 20, 10) << QList<QRect>{} << QRect(1900, 200, 446, 250);
    }
    void placedOnScreens()
    {
        QFETCH(QRect, saved);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, placed);
        QCOMPARE(PlacedOnScreens(saved, Designed, screens), placed);
    }
};

QTEST_GUILESS_MAIN(TestWindowBounds)
#include "tst_windowbounds.moc"
