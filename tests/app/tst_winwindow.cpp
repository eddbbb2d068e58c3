// The window framed by Windows (the windows platform on a display of its own), where the frame's size
// is known only once the window has been made: the client area below the menu bar keeps its designed
// 446 x 206 and every page holds its controls; the outer size saved brings the same window back.
#include "FormFixture.h"
#include "PageArea.h"

#include <QApplication>
#include <QRegularExpression>
#include <QWindow>

class TestWinWindow : public QObject
{
    Q_OBJECT

    static QRect Outer(QWidget* w) { return w->windowHandle()->frameGeometry(); }
    static QString Text(const QRect& r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    }
    static int Value(const QByteArray& ini, const char* key)
    {
        const QRegularExpression re(QStringLiteral("(?m)^%1=(-?\\d+)\\r?$").arg(QLatin1String(key)));
        const auto m = re.match(QString::fromLatin1(ini));
        return m.hasMatch() ? m.captured(1).toInt() : -9999;
    }

    // Shows the window and waits until it has its frame and has been fitted to it.
    static bool ShowFramed(FormFixture& fx)
    {
        fx.create();
        fx.form->show();
        if (!QTest::qWaitForWindowExposed(fx.form.get()))
            return false;
        const bool framed =
            QTest::qWaitFor([&] { return Outer(fx.form.get()).height() > fx.form->height(); }, 5000);
        QTest::qWait(500);
        const QMargins frame = fx.form->windowHandle()->frameMargins();
        qInfo("window %s, frame %d/%d/%d/%d, client area %dx%d", qPrintable(Text(Outer(fx.form.get()))),
              frame.left(), frame.top(), frame.right(), frame.bottom(), fx.form->Client->width(),
              fx.form->Client->height());
        return framed;
    }

private slots:
    void everyPageHoldsItsControls_data()
    {
        QTest::addColumn<QByteArray>("window"); // the [Window] keys; %1 and %2: the designed inside's size
        QTest::newRow("no settings file") << QByteArray();
        QTest::newRow("the designed inside saved as the outer size")
            << QByteArray("Top=60\r\nLeft=80\r\nWidth=%1\r\nHeight=%2\r\n");
        QTest::newRow("a few pixels short of the designed size")
            << QByteArray("Top=60\r\nLeft=80\r\nWidth=440\r\nHeight=200\r\n");
    }
    void everyPageHoldsItsControls()
    {
        QFETCH(QByteArray, window);
        FormFixture fx;
        fx.writeWindowKeys(window);
        QVERIFY(ShowFramed(fx));
        const QStringList faults = PageAreaFaults(*fx.form);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(fx.form->Client->size(), QSize(446, 206));
    }

    void theSavedOuterSizeBringsTheSameWindowBack()
    {
        FormFixture fx;
        QVERIFY(ShowFramed(fx));
        const QRect outer = Outer(fx.form.get());
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        fx.form->Save1Click(fx.form->Save1);
        fx.form.reset();
        const QByteArray ini = FormFixture::readFile(fx.iniPath());
        QCOMPARE(QSize(Value(ini, "Width"), Value(ini, "Height")), outer.size());
        QVERIFY(ShowFramed(fx));
        QCOMPARE(Outer(fx.form.get()).size(), outer.size());
        QCOMPARE(fx.form->Client->size(), QSize(446, 206));
    }
};

int main(int argc, char* argv[])
{
    // a real window: the test's environment asks for the offscreen platform
    qputenv("QT_QPA_PLATFORM", "windows");
    QApplication app(argc, argv);
    TestWinWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winwindow.moc"
