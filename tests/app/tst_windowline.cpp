#include "CorvaneClockUnit.h"
#include "ExitProcs.h"
#include "ExitUnit.h"
#include "LineThread.h"
#include "LogStamp.h"
#include "MessageBox.h"
#include "RunLoop.h"
#include "SystemDirs.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QMessageBox>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// A device server on 127.0.0.1 on a thread of its own, noting when each byte came in: whatever holds up
// the test's (the GUI) thread does not hold up what it records.
class Receiver : public QObject
{
public:
    struct Byte
    {
        char c;
        qint64 atMs; // on the test's steady clock
    };

    explicit Receiver(const QElapsedTimer* since) : m_since(since)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                m_client = s;
                connect(s, &QIODevice::readyRead, this, [this, s] {
                    const QByteArray data = s->readAll();
                    const QMutexLocker lock(&m_mutex);
                    for (char c : data)
                        m_bytes.push_back({c, m_since->elapsed()});
                });
                const QMutexLocker lock(&m_mutex);
                ++m_connections;
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    quint16 Port() const { return m_server.serverPort(); }
    // Drops the client, as a device server that restarts does (on the receiver's thread).
    void Drop()
    {
        if (m_client)
            m_client->abort();
    }
    std::vector<Byte> Bytes() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_bytes;
    }
    int Connections() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_connections;
    }

private:
    const QElapsedTimer* m_since;
    QTcpServer m_server{this};
    QTcpSocket* m_client = nullptr;
    mutable QMutex m_mutex;
    std::vector<Byte> m_bytes;
    int m_connections = 0;
};

// The frames of a stretch of the line: whole ones ("X" and nine digits ending in "000") by the time
// their "X" came in, and the pieces between two "X" that are not whole.
struct Frames
{
    std::vector<qint64> wholeAtMs;
    int broken = 0;
};

Frames Read(const std::vector<Receiver::Byte>& bytes)
{
    Frames f;
    // the first piece may have begun before the stretch, the last may still be coming
    std::vector<size_t> starts;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i].c == 'X')
            starts.push_back(i);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const size_t begin = starts[k], end = starts[k + 1];
        bool whole = end - begin == 10;
        for (size_t i = begin + 1; whole && i < end; ++i)
            whole = bytes[i].c >= '0' && bytes[i].c <= '9';
        whole = whole && bytes[end - 3].c == '0' && bytes[end - 2].c == '0' && bytes[end - 1].c == '0';
        if (whole)
            f.wholeAtMs.push_back(bytes[begin].atMs);
        else
            ++f.broken;
    }
    return f;
}

} // namespace

// The window program's clock line on a thread of its own, against a real device server: whatever holds
// up the window (a busy handler, a modal message box, the exit question) does not hold up the frames, and
// the ends of the program end the line as they always did.
class TestWindowLine : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    QElapsedTimer since;
    std::unique_ptr<TLineThread> receiverThread;
    Receiver* receiver = nullptr;
    std::unique_ptr<TCorvaneClockForm> form;

    // The window shown with its line linked to the receiver, once whole frames come in.
    void startLinked()
    {
        const QByteArray ini =
            "[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=" + QByteArray::number(receiver->Port()) +
            "\r\nRaw=1\r\nAlignToSecond=1\r\n";
        QDir().mkpath(home.path() + QStringLiteral("/CorvaneClock"));
        QFile file(home.path() + QStringLiteral("/CorvaneClock/corvaneclock.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        form = std::make_unique<TCorvaneClockForm>(nullptr, nullptr, TStartMode::smNormal, true);
        form->show();
        // the connect delay, then the next second's frames
        QTRY_VERIFY_WITH_TIMEOUT(Read(receiver->Bytes()).wholeAtMs.size() >= 6, 15000);
        QCOMPARE(form->Status->title(), QStringLiteral("Connect"));
    }

    // No byte comes in for this long.
    void expectSilence(int ms)
    {
        const size_t before = receiver->Bytes().size();
        QTest::qWait(ms);
        QCOMPARE(receiver->Bytes().size(), before);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
#ifdef Q_OS_WIN
        // Windows takes the per-user folder from the shell, not from the environment
        QDir().mkpath(home.path() + QStringLiteral("/CorvaneClock/"));
        TSystemDirectories::SetDataDirectory(home.path() + QStringLiteral("/CorvaneClock/"));
#endif
        LogStamp::SetSeparators(QLatin1Char('/'), QLatin1Char(':'));
        since.start();
    }
    void cleanupTestCase()
    {
#ifdef Q_OS_WIN
        TSystemDirectories::SetDataDirectory(QString());
#endif
    }
    void init()
    {
        receiverThread = std::make_unique<TLineThread>(QStringLiteral("receiver"));
        receiver = receiverThread->Make([this] { return new Receiver(&since); });
        QVERIFY(receiver->Port() != 0);
    }
    void cleanup()
    {
        form.reset();
        receiverThread->Destroy(receiver);
        receiverThread.reset();
        ExitProcs::Reset();
        SetApplicationQuitRequested(false);
        TExitForm::clearNextAnswer();
        MessageBoxes::clearNextAnswer();
        // a window that ended the application leaves every later loop told to quit at once (the exit
        // question's too); a run of the application's own loop clears that
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // What the window is made of lives on the GUI thread; the engine and every component of it on the
    // line's thread, where its timers tick and its sockets are served.
    void theEngineAndItsComponentsLiveOnTheLinesThread()
    {
        startLinked();
        QThread* line = form->LineThreadOf();
        QVERIFY(line && line != QThread::currentThread());
        QCOMPARE(form->thread(), QThread::currentThread());
        const QList<QObject*> strays = form->OnLine([&] {
            QList<QObject*> wrong;
            for (QObject* o : form->Engine->findChildren<QObject*>())
                if (o->thread() != line)
                    wrong << o;
            if (form->Engine->thread() != line)
                wrong << form->Engine;
            return wrong;
        });
        QVERIFY(strays.isEmpty());
    }

    void framesKeepGoingWhileTheWindowIsHeldUp_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::newRow("a handler of the window busy for 2.5 s") << QStringLiteral("busy");
        QTest::newRow("a modal message box open for 2.5 s") << QStringLiteral("message box");
        QTest::newRow("the exit question open for 2.5 s, then cancelled") << QStringLiteral("exit question");
    }
    void framesKeepGoingWhileTheWindowIsHeldUp()
    {
        QFETCH(QString, hold);
        startLinked();
        const qint64 from = since.elapsed();
        if (hold == QLatin1String("busy")) {
            QThread::msleep(2500);
        } else if (hold == QLatin1String("message box")) {
            QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                            QStringLiteral("Save Completed."), QMessageBox::Ok, form.get());
            QTimer::singleShot(2500, &box, [&box] { box.accept(); });
            box.exec();
        } else {
            QTimer::singleShot(2500, [] {
                if (ExitForm)
                    ExitForm->done(TExitForm::ResultCancel);
            });
            QCloseEvent e;
            QCoreApplication::sendEvent(form.get(), &e);
            QVERIFY(!e.isAccepted());
        }
        const qint64 to = since.elapsed();
        QTest::qWait(300);
        const Frames frames = Read(receiver->Bytes());
        QCOMPARE(frames.broken, 0);
        // every whole second of the hold-up saw whole frames go out
        for (qint64 second = from; second + 1000 <= to; second += 1000) {
            const auto n = std::count_if(frames.wholeAtMs.begin(), frames.wholeAtMs.end(),
                                         [&](qint64 at) { return at >= second && at < second + 1000; });
            QVERIFY2(
                n > 0,
                qPrintable(QStringLiteral("no whole frame from %1 ms into the hold-up").arg(second - from)));
        }
        QCOMPARE(receiver->Connections(), 1);
    }

    // "Exit": the line stops at once, the link is closed, and nothing goes out after it.
    void exitEndsTheLine()
    {
        startLinked();
        TExitForm::setNextAnswer(TExitForm::ResultExit);
        QCloseEvent e;
        QCoreApplication::sendEvent(form.get(), &e);
        QVERIFY(e.isAccepted());
        expectSilence(2000);
        QCOMPARE(receiver->Connections(), 1);
    }

    // The device server drops the link while the exit question is open: the line takes it on its own
    // thread (the window shows it once the question is gone), and "Exit" then ends the line as ever.
    void linkFailureDuringTheExitQuestion()
    {
        startLinked();
        QTimer::singleShot(500, receiver, [this] { receiver->Drop(); });
        QTimer::singleShot(2000, [] {
            if (ExitForm)
                ExitForm->done(TExitForm::ResultExit);
        });
        QCloseEvent e;
        QCoreApplication::sendEvent(form.get(), &e);
        QVERIFY(e.isAccepted());
        QCOMPARE(form->Status->title(), QStringLiteral("Disconnect"));
        // the link is not opened again after "Exit"
        expectSilence(4500);
        QCOMPARE(receiver->Connections(), 1);
    }

#ifndef Q_OS_WIN
    // The end of the session (SIGTERM here) reaches the GUI thread's hook: the line stops sending at
    // once and the application's loop ends, without the exit question.
    void endOfTheSessionStopsTheLineAtOnce()
    {
        startLinked();
        QTimer::singleShot(200, [] { ::raise(SIGTERM); });
        QCOMPARE(RunLoop(), 0);
        QVERIFY(ApplicationQuitRequested());
        expectSilence(1500);
    }
#endif
};

QTEST_MAIN(TestWindowLine)
#include "tst_windowline.moc"
