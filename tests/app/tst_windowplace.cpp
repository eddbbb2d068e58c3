#include "FormFixture.h"
#include "PageArea.h"
#include "XSession.h"

#include <QApplication>
#include <QRegularExpression>
#include <QWindow>

// The window's place and size under a real X server with a window manager, which frames the window
// and tells its frame's size only once the window is on the screen. The settings file holds the outer
// bounds, frame included; restarting and saving with nothing moved must give the same numbers back.
class TestWindowPlace : public QObject
{
    Q_OBJECT

    static int Value(const QByteArray& ini, const char* key)
    {
        const QRegularExpression re(QStringLiteral("(?m)^%1=(-?\\d+)\\r?$").arg(QLatin1String(key)));
        const auto m = re.match(QString::fromLatin1(ini));
        return m.hasMatch() ? m.captured(1).toInt() : -9999;
    }
    static QRect Saved(const QByteArray& ini)
    {
        return QRect(Value(ini, "Left"), Value(ini, "Top"), Value(ini, "Width"), Value(ini, "Height"));
    }
    static QString Text(const QRect& r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    }

    // Where the window and its frame are, as the window manager last told.
    static QRect Outer(QWidget* w)
    {
        return w->windowHandle() ? w->windowHandle()->frameGeometry() : w->frameGeometry();
    }

    // One run of the program: start, first showing, let the window manager finish, save, end.
    static QRect Round(FormFixture& fx, const QRect& wanted, QRect& onScreen)
    {
        fx.create();
        fx.form->show();
        if (!QTest::qWaitForWindowExposed(fx.form.get()))
            return {};
        // the frame arrives after the window is mapped; give the window manager its time
        (void)QTest::qWaitFor([&] { return Outer(fx.form.get()) == wanted; }, 5000);
        QTest::qWait(500);
        onScreen = Outer(fx.form.get());
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        fx.form->Save1Click(fx.form->Save1);
        fx.form.reset();
        QTest::qWait(100);
        return Saved(FormFixture::readFile(fx.iniPath()));
    }

private slots:
    void initTestCase()
    {
        // wait until the window manager frames windows: one that starts while a window is being mapped
        // may take that window over without its ever being exposed, so each try uses a fresh window
        bool framed = false;
        for (int attempt = 0; attempt < 10 && !framed; ++attempt) {
            QWidget probe;
            probe.setGeometry(50, 50, 200, 100);
            probe.show();
            framed = QTest::qWaitFor(
                [&] { return probe.isVisible() && Outer(&probe).height() > probe.geometry().height(); },
                2000);
        }
        QVERIFY2(framed, "the window manager puts no frame around a window");
    }

    void savedBoundsSurviveRestarts_data()
    {
        QTest::addColumn<QRect>("bounds");
        QTest::newRow("120,100 470x300") << QRect(120, 100, 470, 300);
        QTest::newRow("300,40 520x360") << QRect(300, 40, 520, 360);
    }
    void savedBoundsSurviveRestarts()
    {
        QFETCH(QRect, bounds);
        FormFixture fx;
        fx.writeSettings(QStringLiteral("[Window]\r\nTop=%1\r\nLeft=%2\r\nWidth=%3\r\nHeight=%4\r\n")
                             .arg(bounds.top())
                             .arg(bounds.left())
                             .arg(bounds.width())
                             .arg(bounds.height())
                             .toLatin1());
        QStringList rounds;
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            QRect onScreen;
            const QRect saved = Round(fx, bounds, onScreen);
            rounds << QStringLiteral("saved %1 (on the screen %2)").arg(Text(saved), Text(onScreen));
            same = same && saved == bounds && onScreen == bounds;
        }
        QVERIFY2(same, qPrintable(QStringLiteral("wanted %1; %2").arg(Text(bounds), rounds.join("; "))));
    }

    // Once the window is moved, the saved bounds are where it went, not the ones it was started with.
    void aMovedWindowIsSavedWhereItWent()
    {
        FormFixture fx;
        fx.writeSettings("[Window]\r\nTop=100\r\nLeft=120\r\nWidth=470\r\nHeight=300\r\n");
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(QTest::qWaitFor([&] { return Outer(fx.form.get()) == QRect(120, 100, 470, 300); }, 5000));
        fx.form->windowHandle()->setFramePosition(QPoint(260, 180)); // as a user drags it
        QVERIFY(QTest::qWaitFor([&] { return Outer(fx.form.get()).topLeft() == QPoint(260, 180); }, 5000));
        QTest::qWait(300);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        fx.form->Save1Click(fx.form->Save1);
        QCOMPARE(Saved(FormFixture::readFile(fx.iniPath())), QRect(260, 180, 470, 300));
    }

    // Under load the window system may answer the request made before the frame was known after the
    // one that fitted the frame, giving the window its outer size as inner size; the window asks again
    // instead of taking that as the user's resize, which would grow it by a frame on every restart.
    void aLateAnswerToAnEarlierRequestIsAskedAgain()
    {
        const QRect bounds(120, 100, 470, 300);
        FormFixture fx;
        fx.writeSettings("[Window]\r\nTop=100\r\nLeft=120\r\nWidth=470\r\nHeight=300\r\n");
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(QTest::qWaitFor([&] { return Outer(fx.form.get()) == bounds; }, 5000));
        QTest::qWait(300);
        const QRect fitted = fx.form->geometry();
        QVERIFY(fitted.size() != bounds.size());
        fx.form->windowHandle()->resize(bounds.size()); // the first request, answered late
        const bool back = QTest::qWaitFor([&] { return fx.form->geometry() == fitted; }, 5000);
        QVERIFY2(back, qPrintable(Text(Outer(fx.form.get()))));
        QTest::qWait(300);
        QCOMPARE(Outer(fx.form.get()), bounds);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        fx.form->Save1Click(fx.form->Save1);
        QCOMPARE(Saved(FormFixture::readFile(fx.iniPath())), bounds);
    }

    // Bounds saved on a monitor since removed, or too small to use, land on the screen there is (1024 x 768
    // here), in at least the window's designed size; a start in the notification area restores the
    // window there too.
    void boundsOffTheScreenOrTooSmallLandOnIt_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("placed"); // a width or height of 0: the designed inside with the frame
        QTest::addColumn<bool>("minimized");
        QTest::newRow("right of the screen (Left=1900)")
            << QRect(1900, 100, 470, 300) << QRect(1024 - 470, 100, 470, 300) << false;
        QTest::newRow("right of the screen, started in the notification area")
            << QRect(1900, 100, 470, 300) << QRect(1024 - 470, 100, 470, 300) << true;
        QTest::newRow("above and left of the screen")
            << QRect(-800, -600, 470, 300) << QRect(0, 0, 470, 300) << false;
        QTest::newRow("too small (Width=20 Height=10)")
            << QRect(100, 80, 20, 10) << QRect(100, 80, 0, 0) << false;
        QTest::newRow("too small and below the screen")
            << QRect(100, 2000, 20, 10) << QRect(100, -1, 0, 0) << false;
    }
    void boundsOffTheScreenOrTooSmallLandOnIt()
    {
        QFETCH(QRect, saved);
        QFETCH(QRect, placed);
        QFETCH(bool, minimized);
        FormFixture fx;
        fx.writeSettings(QStringLiteral("[Window]\r\nTop=%1\r\nLeft=%2\r\nWidth=%3\r\nHeight=%4\r\n")
                             .arg(saved.top())
                             .arg(saved.left())
                             .arg(saved.width())
                             .arg(saved.height())
                             .toLatin1());
        fx.create();
        const QSize designed = fx.form->size();
        if (minimized) {
            fx.form->winId();
            fx.form->FormShow(fx.form.get());
            QTest::qWait(300);
        }
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        // the frame's size is known once the window manager has framed the window
        const QRect asked = placed;
        auto expected = [&] {
            QRect r = asked;
            const QSize outer = designed.grownBy(fx.form->windowHandle()->frameMargins());
            if (r.width() == 0)
                r.setSize(outer);
            if (r.top() < 0)
                r.moveTop(768 - outer.height());
            return r;
        };
        const bool there =
            QTest::qWaitFor([&] { return Outer(fx.form.get()) == (placed = expected()); }, 5000);
        QVERIFY2(
            there,
            qPrintable(
                QStringLiteral("wanted %1, on the screen %2").arg(Text(placed), Text(Outer(fx.form.get())))));
        QVERIFY(QRect(0, 0, 1024, 768).contains(Outer(fx.form.get())));
        QTest::qWait(300);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        fx.form->Save1Click(fx.form->Save1);
        QCOMPARE(Saved(FormFixture::readFile(fx.iniPath())), placed);
    }

    // The designed size is the inside's: the client area of 446 x 206 below the menu bar, with the frame
    // the window manager draws around it. Saved, that outer size brings the same window back.
    void noSettingsFileGivesTheCornerAndTheDesignedSize()
    {
        FormFixture fx;
        fx.create();
        const QSize designed = fx.form->size();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        const bool placed =
            QTest::qWaitFor([&] { return fx.form->frameGeometry().topLeft() == QPoint(0, 0); }, 5000);
        QVERIFY2(placed, qPrintable(Text(fx.form->frameGeometry())));
        QTest::qWait(500);
        const QRect outer = Outer(fx.form.get());
        QCOMPARE(outer.topLeft(), QPoint(0, 0));
        QCOMPARE(fx.form->geometry().size(), designed);
        QCOMPARE(outer.size(), designed.grownBy(fx.form->windowHandle()->frameMargins()));
        QCOMPARE(fx.form->Client->size(), QSize(446, 206));
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        fx.form->Save1Click(fx.form->Save1);
        fx.form.reset();
        QTest::qWait(100);
        QCOMPARE(Saved(FormFixture::readFile(fx.iniPath())), outer);
        QRect onScreen;
        QCOMPARE(Round(fx, outer, onScreen), outer);
        QCOMPARE(onScreen, outer);
    }

    // Under a window manager that frames the window, every page keeps the room its controls take:
    // with no saved size, with a file an earlier version saved at the designed size (the inside's size
    // taken for the outer one), and with a saved size that leaves less than the designed client area.
    void everyPageHoldsItsControlsInAFramedWindow_data()
    {
        QTest::addColumn<QByteArray>("window"); // the [Window] keys; %1 and %2: the designed inside's size
        QTest::newRow("no settings file") << QByteArray();
        QTest::newRow("place only") << QByteArray("Top=60\r\nLeft=80\r\n");
        QTest::newRow("the designed inside saved as the outer size")
            << QByteArray("Top=60\r\nLeft=80\r\nWidth=%1\r\nHeight=%2\r\n");
        QTest::newRow("a few pixels short of the designed size")
            << QByteArray("Top=60\r\nLeft=80\r\nWidth=440\r\nHeight=200\r\n");
    }
    void everyPageHoldsItsControlsInAFramedWindow()
    {
        QFETCH(QByteArray, window);
        FormFixture fx;
        fx.writeWindowKeys(window);
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        // framed, and the inside fitted to the frame
        QVERIFY(QTest::qWaitFor([&] { return Outer(fx.form.get()).height() > fx.form->height(); }, 5000));
        QTest::qWait(500);
        const QMargins frame = fx.form->windowHandle()->frameMargins();
        qInfo("window %s, frame %d/%d/%d/%d, client area %dx%d", qPrintable(Text(Outer(fx.form.get()))),
              frame.left(), frame.top(), frame.right(), frame.bottom(), fx.form->Client->width(),
              fx.form->Client->height());
        const QStringList faults = PageAreaFaults(*fx.form);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(fx.form->Client->size(), QSize(446, 206));
    }
};

int main(int argc, char* argv[])
{
    XSession x;
    if (!x.Start()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(x.Why()));
        return XSession::SkipCode;
    }
    int code = 0;
    {
        QApplication app(argc, argv);
        TestWindowPlace test;
        code = QTest::qExec(&test, argc, argv);
    }
    return code;
}

#include "tst_windowplace.moc"
