// A standby pair: two corvaneclockd, each in a data directory of its own, on one line of the console-clock
// simulator, their heartbeats carried by a relay of the test's own that forwards, cuts, records and
// injects. The simulator plays a device server that lets both clients share the line (their characters
// mixed as they arrive), one where a new client replaces the old one, or one that refuses a second.
#include "E2eSupport.h"
#include "Standby.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <memory>

namespace {

const QByteArray Key = "0123456789abcdefXYZ";

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Sleeps until this point of the PC clock's second (ms after the boundary), at least 200 ms from now.
void SleepToPhase(int phaseMs)
{
    qint64 wait = (phaseMs - NowMs() % 1000 + 1000) % 1000;
    if (wait < 200)
        wait += 1000;
    QThread::msleep(static_cast<unsigned long>(wait));
}

// The heartbeat path between the two PCs. Each PC's Peer= is a port of the relay, which forwards to the
// other's Listen= port, on a thread of its own, so that nothing the test waits on delays a heartbeat.
class HeartbeatRelay
{
public:
    explicit HeartbeatRelay(const std::array<quint16, 2>& listen) : m_listen(listen)
    {
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_context, [this] { Open(); }, Qt::BlockingQueuedConnection);
    }
    ~HeartbeatRelay()
    {
        QMetaObject::invokeMethod(
            m_context, [this] { qDeleteAll(m_context->findChildren<QUdpSocket*>()); },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // where PC `from` sends its heartbeats
    quint16 Port(int from) const { return m_port[from]; }
    // a cut path: every heartbeat dropped, both ways
    void Cut(bool cut) { m_cut = cut; }
    // the heartbeats PC `from` sent, forwarded or not
    QList<QByteArray> Recorded(int from) const
    {
        QMutexLocker lock(&m_mutex);
        return m_recorded[from];
    }
    // Sends a datagram to PC `to`'s Listen= port, as if from its peer.
    void Inject(int to, const QByteArray& data)
    {
        m_injector.writeDatagram(data, QHostAddress::LocalHost, m_listen[to]);
    }

private:
    void Open()
    {
        for (int from : {0, 1}) {
            auto* socket = new QUdpSocket(m_context);
            if (!socket->bind(QHostAddress::LocalHost, 0))
                qFatal("the relay cannot bind: %s", qPrintable(socket->errorString()));
            m_port[from] = socket->localPort();
            QObject::connect(socket, &QUdpSocket::readyRead, socket, [this, socket, from] {
                while (socket->hasPendingDatagrams()) {
                    const QNetworkDatagram d = socket->receiveDatagram();
                    {
                        QMutexLocker lock(&m_mutex);
                        m_recorded[from].append(d.data());
                    }
                    if (!m_cut)
                        socket->writeDatagram(d.data(), QHostAddress::LocalHost, m_listen[1 - from]);
                }
            });
        }
    }

    std::array<quint16, 2> m_listen;
    std::array<quint16, 2> m_port{};
    std::atomic<bool> m_cut{false};
    mutable QMutex m_mutex;
    std::array<QList<QByteArray>, 2> m_recorded;
    QThread m_thread;
    QObject* m_context = nullptr;
    QUdpSocket m_injector;
};

// What a role line on standard error says ("Standby: this PC feeds the clocks (...)").
bool Holds(const QString& line)
{
    return line.startsWith(QLatin1String("Standby: this PC feeds the clocks ("));
}
bool StandsBy(const QString& line)
{
    return line.startsWith(QLatin1String("Standby: ")) && !Holds(line) &&
           line.contains(QLatin1String(" feeds the clocks ("));
}

// The role lines of a program's standard error, from this offset of its text on: each role change is
// one "Standby: ..." line with its reason in parentheses.
QStringList RoleLines(Program& p, qsizetype from = 0)
{
    QStringList out;
    for (const QString& line : p.stderrText().mid(from).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("Standby: ")) && line.endsWith(QLatin1Char(')')))
            out << line;
    return out;
}

struct Reply
{
    int code = 0;
    QByteArray body;
};

Reply Get(QNetworkAccessManager& nam, const QString& url)
{
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(10000);
    QNetworkReply* r = nam.get(req);
    (void)QTest::qWaitFor([r] { return r->isFinished(); }, 15000);
    Reply out{r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll()};
    r->deleteLater();
    return out;
}

QJsonObject StandbyStatus(QNetworkAccessManager& nam, const QString& base)
{
    return QJsonDocument::fromJson(Get(nam, base + QStringLiteral("/status.json")).body)
        .object()
        .value(QStringLiteral("standby"))
        .toObject();
}

// A sample of the exposition, labels and all ("name{reason=\"forged\"}"); -1 when missing.
double Sample(const QByteArray& exposition, const QByteArray& name)
{
    for (const QByteArray& line : exposition.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    return -1;
}

qint64 EpochMs(const QJsonObject& o)
{
    return o.value(QStringLiteral("epoch_ms")).toInteger();
}

// When the X of a second's first whole frame came (ms since the epoch); 0 when it had none.
qint64 FirstWholeFrameMs(const QJsonObject& second)
{
    if (second.value(QStringLiteral("frames")).toInt() < 1)
        return 0;
    return EpochMs(second) + std::llround(second.value(QStringLiteral("first_char_ms")).toDouble());
}

QString Compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The simulator's seconds that began at or after fromMs.
QList<QJsonObject> SecondsSince(SimProcess& sim, qint64 fromMs)
{
    QList<QJsonObject> out;
    for (const QJsonObject& s : sim.of(QStringLiteral("second")))
        if (EpochMs(s) >= fromMs)
            out << s;
    return out;
}

QList<QJsonObject> EventsSince(SimProcess& sim, const QString& type, qint64 fromMs)
{
    QList<QJsonObject> out;
    for (const QJsonObject& e : sim.of(type))
        if (EpochMs(e) >= fromMs)
            out << e;
    return out;
}

// Two daemons of a standby pair on one simulated line, their heartbeats through the relay.
struct Pair
{
    // (the daemons end first, then the simulator, then the relay)
    std::array<quint16, 2> listen{};
    std::unique_ptr<HeartbeatRelay> relay;
    SimProcess sim;
    std::array<Program, 2> pc;
    std::array<QString, 2> base; // monitoring servers
    int holder = -1;

    int standby() const { return 1 - holder; }
    pid_t pid(int i) { return static_cast<pid_t>(pc[i].process().processId()); }

    void WriteSettings(int i, int port)
    {
        pc[i].useService();
        pc[i].writeSettings(
            QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n"
                           "[Standby]\r\nListen=127.0.0.1:%2\r\nPeer=127.0.0.1:%3\r\nKey=%4\r\n")
                .arg(port)
                .arg(listen[i])
                .arg(relay->Port(i))
                .arg(QString::fromLatin1(Key))
                .toLatin1());
        // the key is for this user alone, as an administrator keeps it
        QVERIFY(QFile::setPermissions(pc[i].dataDir() + QStringLiteral("corvaneclock.ini"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    void StartDaemon(int i)
    {
        pc[i].start({QStringLiteral("--status-listen"), QStringLiteral("127.0.0.1:0")}, true, true);
    }

    // The monitoring server's address, from the line the daemon writes when it serves.
    QString StatusBase(int i)
    {
        static const QRegularExpression served(QStringLiteral("^Monitoring: serving (http://[^ ]+:\\d+)/$"),
                                               QRegularExpression::MultilineOption);
        QRegularExpressionMatch m;
        (void)QTest::qWaitFor(
            [&] {
                m = served.match(pc[i].stderrText());
                return m.hasMatch();
            },
            20000);
        return m.captured(1);
    }

    // The simulator in the given mode, both daemons, one of them holding the line with whole seconds.
    void Start(const QStringList& simMode)
    {
        sim.start(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")} +
                  simMode);
        const int port = sim.port();
        QVERIFY(port > 0);
        // a daemon's Listen= names its port, so the system cannot pick it: free ports, held until the
        // relay has its own
        std::array<QUdpSocket, 2> probes;
        for (int i : {0, 1}) {
            QVERIFY(probes[i].bind(QHostAddress::LocalHost, 0));
            listen[i] = probes[i].localPort();
        }
        relay = std::make_unique<HeartbeatRelay>(listen);
        for (QUdpSocket& probe : probes)
            probe.close();
        for (int i : {0, 1})
            WriteSettings(i, port);
        for (int i : {0, 1})
            StartDaemon(i);
        for (int i : {0, 1}) {
            base[i] = StatusBase(i);
            QVERIFY2(!base[i].isEmpty(), qPrintable(Story()));
        }
        QVERIFY2(QTest::qWaitFor([&] { return Settled(); }, 20000), qPrintable(Story()));
        const QJsonObject whole = sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000);
        QVERIFY2(!whole.isEmpty(), qPrintable(Story()));
    }

    // One holds and the other stands by, as their last role lines say; sets holder.
    bool Settled()
    {
        const QStringList a = RoleLines(pc[0]), b = RoleLines(pc[1]);
        if (a.isEmpty() || b.isEmpty())
            return false;
        if (Holds(a.last()) && StandsBy(b.last()))
            holder = 0;
        else if (Holds(b.last()) && StandsBy(a.last()))
            holder = 1;
        else
            return false;
        return true;
    }

    // What both daemons wrote and the simulator's last seconds, for a failure's message.
    QString Story()
    {
        QString out;
        for (int i : {0, 1})
            out += QStringLiteral("\n--- PC %1 (listens on %2):\n%3")
                       .arg(i)
                       .arg(listen[i])
                       .arg(pc[i].stderrText());
        out += QStringLiteral("\n--- simulator:");
        const QList<QJsonObject> seconds = sim.of(QStringLiteral("second"));
        for (qsizetype i = std::max<qsizetype>(0, seconds.size() - 12); i < seconds.size(); ++i) {
            QJsonObject s = seconds[i];
            s.remove(QStringLiteral("ici_ms"));
            out += QLatin1Char('\n') + Compact(s);
        }
        for (const QString& type :
             {QStringLiteral("connect"), QStringLiteral("disconnect"), QStringLiteral("refused")})
            for (const QJsonObject& e : sim.of(type))
                out += QLatin1Char('\n') + Compact(e);
        return out;
    }
};

// Every second of the list brought six whole frames of its own time, nothing mixed and one client at most.
QString UncleanSeconds(const QList<QJsonObject>& seconds)
{
    QString out;
    for (const QJsonObject& s : seconds)
        if (!WholeCurrentSecond(s) || s.value(QStringLiteral("mixed")).toInt() != 0 ||
            s.value(QStringLiteral("clients")).toInt() > 1)
            out += QLatin1Char('\n') + Compact(s);
    return out;
}

// the role line of a takeover on the peer's silence ("... for 1.0 s)", or 1.1 s between two heartbeats)
const QString TookOnSilence =
    QStringLiteral("Standby: this PC feeds the clocks (nothing heard from the peer for ");

const QStringList Share{QStringLiteral("--max-connections"), QStringLiteral("2")};
const QStringList KickOld{QStringLiteral("--kick-old")};
const QStringList RefuseSecond{QStringLiteral("--max-connections"), QStringLiteral("1")};

void AddModeRows()
{
    QTest::addColumn<QStringList>("simMode");
    QTest::newRow("device server shares the line") << Share;
    QTest::newRow("device server kicks the old client") << KickOld;
}

} // namespace

class TestStandbyEndToEnd : public QObject
{
    Q_OBJECT

    QNetworkAccessManager nam;

private slots:
    // Both PCs run: one sends, the other stays off the line, and the line has whole frames every second
    // from one client; both health checks are 200, the standby's because its peer sends whole frames.
    void oneSenderWhileBothRun_data()
    {
        QTest::addColumn<QStringList>("simMode");
        QTest::addColumn<int>("seconds");
        QTest::newRow("device server shares the line, 30 s") << Share << 30;
        QTest::newRow("device server kicks the old client, 10 s") << KickOld << 10;
    }
    void oneSenderWhileBothRun()
    {
        QFETCH(QStringList, simMode);
        QFETCH(int, seconds);
        Pair p;
        p.Start(simMode);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject first = p.sim.waitFor(QStringLiteral("second"), WholeCurrentSecond);
        const int from = first.value(QStringLiteral("index")).toInt();
        QVERIFY(!p.sim
                     .waitFor(
                         QStringLiteral("second"),
                         [&](const QJsonObject& s) {
                             return s.value(QStringLiteral("index")).toInt() >= from + seconds;
                         },
                         seconds * 1000 + 20000)
                     .isEmpty());

        QList<QJsonObject> run;
        for (const QJsonObject& s : p.sim.of(QStringLiteral("second"))) {
            const int index = s.value(QStringLiteral("index")).toInt();
            if (index >= from && index <= from + seconds)
                run << s;
        }
        QCOMPARE(run.size(), seconds + 1);
        const QString unclean = UncleanSeconds(run);
        QVERIFY2(unclean.isEmpty(), qPrintable(unclean + p.Story()));
        QCOMPARE(p.sim.of(QStringLiteral("connect")).size(), 1);
        QCOMPARE(p.sim.of(QStringLiteral("disconnect")).size(), 0);
        // one role line each: one took the line, the other heard it holding
        const QStringList held = RoleLines(p.pc[p.holder]), stood = RoleLines(p.pc[p.standby()]);
        QVERIFY2(held.size() == 1 && stood.size() == 1, qPrintable(p.Story()));
        QCOMPARE(stood.first(),
                 QStringLiteral("Standby: 127.0.0.1:%1 feeds the clocks (the peer holds the line)")
                     .arg(p.relay->Port(p.standby())));
        QVERIFY(!p.pc[p.standby()].stderrLines().contains(QStringLiteral("Link: Connect")));
        // each role line in both logs too
        for (int i : {0, 1}) {
            const QByteArray line = RoleLines(p.pc[i]).first().toLatin1();
            QFile status(p.pc[i].dataDir() + QStringLiteral("Status.log"));
            QVERIFY(status.open(QIODevice::ReadOnly));
            QVERIFY2(status.readAll().contains(line), line.constData());
            QVERIFY2(p.pc[i].exceptionLog().contains(line), line.constData());
        }

        const Reply standbyHealth = Get(nam, p.base[p.standby()] + QStringLiteral("/healthz"));
        QCOMPARE(standbyHealth.code, 200);
        QCOMPARE(
            QString::fromUtf8(standbyHealth.body.trimmed()),
            QStringLiteral("ok: standby, 127.0.0.1:%1 feeds the clocks").arg(p.relay->Port(p.standby())));
        QCOMPARE(Get(nam, p.base[p.holder] + QStringLiteral("/healthz")).code, 200);

        const QJsonObject h = StandbyStatus(nam, p.base[p.holder]);
        const QJsonObject s = StandbyStatus(nam, p.base[p.standby()]);
        qInfo("holder: %s", qPrintable(Compact(h)));
        qInfo("standby: %s", qPrintable(Compact(s)));
        QCOMPARE(h.value(QStringLiteral("role")).toString(), QStringLiteral("holding"));
        QCOMPARE(h.value(QStringLiteral("peer_role")).toString(), QStringLiteral("standby"));
        QCOMPARE(h.value(QStringLiteral("takeovers")).toInt(), 1);
        QCOMPARE(s.value(QStringLiteral("role")).toString(), QStringLiteral("standby"));
        QCOMPARE(s.value(QStringLiteral("peer_role")).toString(), QStringLiteral("holding"));
        QCOMPARE(s.value(QStringLiteral("peer_link_up")).toBool(), true);
        QCOMPARE(s.value(QStringLiteral("peer_frames_last_second")).toInt(), 6);
        QCOMPARE(s.value(QStringLiteral("takeovers")).toInt(), 0);
        QVERIFY(s.value(QStringLiteral("peer_last_heard_seconds")).toDouble(99) <= 2.0);
        for (const QJsonObject& o : {h, s}) {
            QCOMPARE(o.value(QStringLiteral("forged_packets")).toInt(), 0);
            QCOMPARE(o.value(QStringLiteral("replayed_packets")).toInt(), 0);
        }
        const QByteArray metrics = Get(nam, p.base[p.standby()] + QStringLiteral("/metrics")).body;
        QCOMPARE(Sample(metrics, "corvaneclock_standby_holding"), 0.0);
        QCOMPARE(Sample(Get(nam, p.base[p.holder] + QStringLiteral("/metrics")).body,
                        "corvaneclock_standby_holding"),
                 1.0);
    }

    // The sender killed outright: the standby takes the line after a takeover period of silence; the
    // killed one, started again, hears its peer holding and stays off the line.
    void killedSenderIsReplacedAndStandsByWhenBack_data() { AddModeRows(); }
    void killedSenderIsReplacedAndStandsByWhenBack()
    {
        QFETCH(QStringList, simMode);
        Pair p;
        p.Start(simMode);
        if (QTest::currentTestFailed())
            return;
        const int killed = p.holder, taker = p.standby();

        // after the second's rounds, so its last character went out shortly before
        SleepToPhase(850);
        const qint64 killMs = NowMs();
        ::kill(p.pid(killed), SIGKILL);
        QVERIFY(p.pc[killed].process().waitForFinished(10000));
        const QJsonObject taken = p.sim.waitFor(
            QStringLiteral("second"), [&](const QJsonObject& s) { return FirstWholeFrameMs(s) > killMs; },
            20000);
        QVERIFY2(!taken.isEmpty(), qPrintable(p.Story()));
        const qint64 takeoverMs = FirstWholeFrameMs(taken) - killMs;
        // the sender's last whole frame: the kill's second had all six, paced 13 ms a character
        qint64 lastEnd = 0;
        for (const QJsonObject& s : p.sim.of(QStringLiteral("second")))
            if (EpochMs(s) == killMs - killMs % 1000 && s.value(QStringLiteral("frames")).toInt() == 6)
                lastEnd = FirstWholeFrameMs(s) + 5 * 130 + 9 * 13;
        qInfo("taken over: the standby's first whole frame %lld ms after the kill, %lld ms after the last "
              "character of the sender's last whole frame",
              takeoverMs, lastEnd ? FirstWholeFrameMs(taken) - lastEnd : -1);
        QVERIFY(takeoverMs <= 10000);
        QVERIFY2(RoleLines(p.pc[taker]).last().startsWith(TookOnSilence), qPrintable(p.Story()));

        // back again: it listens, hears the new holder and stands by
        const qsizetype said = p.pc[killed].stderrText().size();
        const qint64 restartMs = NowMs();
        p.StartDaemon(killed);
        QVERIFY2(QTest::qWaitFor([&] { return !RoleLines(p.pc[killed], said).isEmpty(); }, 20000),
                 qPrintable(p.Story()));
        QCOMPARE(
            RoleLines(p.pc[killed], said),
            QStringList{QStringLiteral("Standby: 127.0.0.1:%1 feeds the clocks (the peer holds the line)")
                            .arg(p.relay->Port(killed))});
        QVERIFY(!p.sim
                     .waitFor(
                         QStringLiteral("second"),
                         [&](const QJsonObject& s) { return EpochMs(s) >= restartMs + 3000; }, 20000)
                     .isEmpty());
        const QString unclean = UncleanSeconds(SecondsSince(p.sim, EpochMs(taken) + 1000));
        QVERIFY2(unclean.isEmpty(), qPrintable(unclean + p.Story()));
        // the taker's connect, and none from the one back
        QCOMPARE(EventsSince(p.sim, QStringLiteral("connect"), killMs).size(), 1);
        QVERIFY(!p.pc[killed].stderrText().mid(said).contains(QLatin1String("Link: Connect")));
        QCOMPARE(RoleLines(p.pc[taker]).size(), 2);
        QCOMPARE(StandbyStatus(nam, p.base[taker]).value(QStringLiteral("takeovers")).toInt(), 1);
    }

    // The sender held up (SIGSTOP) for 4 s: the standby takes the line; continued, the held one sends
    // nothing more, finds it was held up, hears its peer holding and stands by, and nothing mixed reaches
    // the line.
    void heldUpSenderYieldsWhenContinued_data() { AddModeRows(); }
    void heldUpSenderYieldsWhenContinued()
    {
        QFETCH(QStringList, simMode);
        Pair p;
        p.Start(simMode);
        if (QTest::currentTestFailed())
            return;
        const int held = p.holder, taker = p.standby();
        const pid_t pid = p.pid(held);
        const qsizetype said = p.pc[held].stderrText().size();
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });

        // in the middle of its rounds, with characters of the second still to go out
        SleepToPhase(400);
        const qint64 stopMs = NowMs();
        ::kill(pid, SIGSTOP);
        // the hold-up itself; continued at the same point of the second, in the new holder's rounds
        QThread::msleep(4000);
        const qint64 contMs = NowMs();
        ::kill(pid, SIGCONT);
        resume.dismiss();
        const QJsonObject taken = p.sim.waitFor(
            QStringLiteral("second"),
            [&](const QJsonObject& s) { return FirstWholeFrameMs(s) > stopMs + 500; }, 20000);
        QVERIFY2(!taken.isEmpty(), qPrintable(p.Story()));
        qInfo("taken over: the standby's first whole frame %lld ms after the stop (held up for %lld ms)",
              FirstWholeFrameMs(taken) - stopMs, contMs - stopMs);
        QVERIFY2(FirstWholeFrameMs(taken) < contMs, "taken over while the sender was held up");

        // it says it was held up, then that its peer holds the line, and never that it holds it
        QVERIFY2(QTest::qWaitFor([&] { return StandsBy(RoleLines(p.pc[held]).last()); }, 20000),
                 qPrintable(p.Story()));
        const QStringList lines = RoleLines(p.pc[held], said);
        static const QRegularExpression heldUp(QStringLiteral("\\(this PC was held up for 4\\.\\d s\\)$"));
        QVERIFY2(lines.size() == 2 && heldUp.match(lines.first()).hasMatch(), qPrintable(p.Story()));
        QVERIFY(!Holds(lines.first()));
        QVERIFY(!p.pc[held].stderrText().mid(said).contains(QLatin1String("Link: Connect")));
        QVERIFY(!p.sim
                     .waitFor(
                         QStringLiteral("second"),
                         [&](const QJsonObject& s) { return EpochMs(s) >= contMs + 3000; }, 20000)
                     .isEmpty());
        // from the second of the continue on: nothing mixed, and whole seconds of one client after it
        const QList<QJsonObject> after = SecondsSince(p.sim, contMs - 1000);
        for (const QJsonObject& s : after)
            QVERIFY2(s.value(QStringLiteral("mixed")).toInt() == 0, qPrintable(Compact(s) + p.Story()));
        const QString unclean = UncleanSeconds(SecondsSince(p.sim, contMs + 1000));
        QVERIFY2(unclean.isEmpty(), qPrintable(unclean + p.Story()));
        QCOMPARE(EventsSince(p.sim, QStringLiteral("connect"), stopMs).size(), 1);
        QVERIFY(RoleLines(p.pc[taker]).last().startsWith(TookOnSilence));
        // nor before: the line never carried two clients' characters in one frame
        for (const QJsonObject& s : p.sim.of(QStringLiteral("second")))
            QVERIFY2(s.value(QStringLiteral("mixed")).toInt() == 0, qPrintable(Compact(s) + p.Story()));
    }

    // The heartbeat path cut with both PCs running: each takes the line when it hears nothing, so both
    // send (the device server decides what the line carries); restored, one yields within about a
    // heartbeat and the line is clean again.
    void cutHeartbeatPathBothSendUntilRestored_data()
    {
        QTest::addColumn<QStringList>("simMode");
        QTest::newRow("device server shares the line: characters mixed") << Share;
        QTest::newRow("device server kicks the old client: connects alternate") << KickOld;
        QTest::newRow("device server refuses a second client: the first keeps the line") << RefuseSecond;
    }
    void cutHeartbeatPathBothSendUntilRestored()
    {
        QFETCH(QStringList, simMode);
        Pair p;
        p.Start(simMode);
        if (QTest::currentTestFailed())
            return;
        const int first = p.holder, second = p.standby();

        const qint64 cutMs = NowMs();
        p.relay->Cut(true);
        QVERIFY2(QTest::qWaitFor([&] { return Holds(RoleLines(p.pc[second]).last()); }, 20000),
                 qPrintable(p.Story()));
        QVERIFY(RoleLines(p.pc[second]).last().startsWith(TookOnSilence));
        QVERIFY(Holds(RoleLines(p.pc[first]).last()));

        if (simMode == Share) {
            const QJsonObject mixed = p.sim.waitFor(
                QStringLiteral("second"),
                [&](const QJsonObject& s) {
                    return EpochMs(s) > cutMs && s.value(QStringLiteral("mixed")).toInt() > 0;
                },
                20000);
            QVERIFY2(!mixed.isEmpty(), qPrintable(p.Story()));
            qInfo("both send: %s", qPrintable(Compact(mixed)));
            QCOMPARE(mixed.value(QStringLiteral("clients")).toInt(), 2);
        } else if (simMode == KickOld) {
            // each connect drops the other, which connects again on its next cycle
            QVERIFY2(
                QTest::qWaitFor(
                    [&] { return EventsSince(p.sim, QStringLiteral("connect"), cutMs).size() >= 3; }, 30000),
                qPrintable(p.Story()));
            QList<QPair<qint64, int>> connects;
            for (int i : {0, 1})
                for (const auto& [ms, text] : p.pc[i].statuses())
                    if (ms >= cutMs && text == QLatin1String("Connect"))
                        connects.append({ms, i});
            std::sort(connects.begin(), connects.end());
            QString order;
            for (const auto& c : connects)
                order += QStringLiteral(" PC %1 at +%2 ms;").arg(c.second).arg(c.first - cutMs);
            qInfo("connects after the cut:%s", qPrintable(order));
            QVERIFY2(connects.size() >= 3 && connects.first().second == second,
                     qPrintable(order + p.Story()));
            for (qsizetype i = 1; i < connects.size(); ++i)
                QVERIFY2(connects[i].second != connects[i - 1].second, qPrintable(order + p.Story()));
        } else {
            // the second one's connects are refused, again on each cycle; the first keeps the line
            QVERIFY2(
                QTest::qWaitFor(
                    [&] { return EventsSince(p.sim, QStringLiteral("refused"), cutMs).size() >= 2; }, 30000),
                qPrintable(p.Story()));
            const qint64 lastRefusal = EpochMs(EventsSince(p.sim, QStringLiteral("refused"), cutMs).last());
            QVERIFY(!p.sim
                         .waitFor(QStringLiteral("second"),
                                  [&](const QJsonObject& s) { return EpochMs(s) > lastRefusal; })
                         .isEmpty());
            const QString unclean = UncleanSeconds(SecondsSince(p.sim, cutMs - 1000));
            QVERIFY2(unclean.isEmpty(), qPrintable(unclean + p.Story()));
            QCOMPARE(EventsSince(p.sim, QStringLiteral("connect"), cutMs).size(), 0);
        }
        qint64 mixedWhileCut = 0;
        for (const QJsonObject& s : SecondsSince(p.sim, cutMs - 1000))
            mixedWhileCut += s.value(QStringLiteral("mixed")).toInt();
        qInfo("while cut: %lld mixed characters, %lld connects, %lld refused", mixedWhileCut,
              static_cast<qint64>(EventsSince(p.sim, QStringLiteral("connect"), cutMs).size()),
              static_cast<qint64>(EventsSince(p.sim, QStringLiteral("refused"), cutMs).size()));

        // restored: the lower-ranked one yields
        const std::array<qsizetype, 2> said{p.pc[0].stderrText().size(), p.pc[1].stderrText().size()};
        const qint64 restoreMs = NowMs();
        p.relay->Cut(false);
        int yielder = -1;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (int i : {0, 1})
                             if (!RoleLines(p.pc[i], said[i]).isEmpty())
                                 yielder = i;
                         return yielder >= 0;
                     },
                     20000),
                 qPrintable(p.Story()));
        const int keeper = 1 - yielder;
        QCOMPARE(
            RoleLines(p.pc[yielder], said[yielder]),
            QStringList{QStringLiteral(
                            "Standby: 127.0.0.1:%1 feeds the clocks (both held the line; the peer keeps it)")
                            .arg(p.relay->Port(yielder))});
        QPair<qint64, QString> yielded;
        for (const auto& status : p.pc[yielder].statuses())
            if (status.first >= restoreMs && status.second.startsWith(QLatin1String("Standby: ")) &&
                !yielded.first)
                yielded = status;
        QVERIFY2(yielded.first > 0, qPrintable(p.Story()));
        qInfo("PC %d yielded %lld ms after the path was restored (the first PC to hold was PC %d)", yielder,
              yielded.first - restoreMs, first);
        QVERIFY(yielded.first - restoreMs <= 5000);

        // clean again: whole seconds of one client, nothing mixed, no more connects or refusals
        const QJsonObject clean = p.sim.waitFor(
            QStringLiteral("second"),
            [&](const QJsonObject& s) {
                return EpochMs(s) >= yielded.first && WholeCurrentSecond(s) &&
                       s.value(QStringLiteral("clients")).toInt() == 1;
            },
            20000);
        QVERIFY2(!clean.isEmpty(), qPrintable(p.Story()));
        qInfo("the line clean again %lld ms after the path was restored", EpochMs(clean) + 1000 - restoreMs);
        QVERIFY(!p.sim
                     .waitFor(
                         QStringLiteral("second"),
                         [&](const QJsonObject& s) { return EpochMs(s) >= EpochMs(clean) + 2000; }, 20000)
                     .isEmpty());
        const QString unclean = UncleanSeconds(SecondsSince(p.sim, EpochMs(clean)));
        QVERIFY2(unclean.isEmpty(), qPrintable(unclean + p.Story()));
        QVERIFY(EventsSince(p.sim, QStringLiteral("connect"), EpochMs(clean)).isEmpty());
        QVERIFY(EventsSince(p.sim, QStringLiteral("refused"), EpochMs(clean)).isEmpty());
        QVERIFY(RoleLines(p.pc[keeper], said[keeper]).isEmpty());
        QCOMPARE(StandbyStatus(nam, p.base[keeper]).value(QStringLiteral("role")).toString(),
                 QStringLiteral("holding"));
        QCOMPARE(StandbyStatus(nam, p.base[yielder]).value(QStringLiteral("role")).toString(),
                 QStringLiteral("standby"));
    }

    // Heartbeats that are not the peer's live ones: recorded ones sent again, recorded ones with a byte
    // changed, random bytes, and well-formed ones signed with another key, each made to move the
    // receiver if it took them. Both PCs keep their roles and count them.
    void foreignHeartbeatsAreCountedAndIgnored()
    {
        Pair p;
        p.Start(Share);
        if (QTest::currentTestFailed())
            return;
        const std::array<qsizetype, 2> said{p.pc[0].stderrText().size(), p.pc[1].stderrText().size()};
        // heartbeats of the settled pair, recorded on their way
        QVERIFY(QTest::qWaitFor(
            [&] { return p.relay->Recorded(0).size() >= 20 && p.relay->Recorded(1).size() >= 20; }, 10000));
        const qint64 fromMs = NowMs();
        const std::array<QList<QByteArray>, 2> recorded{p.relay->Recorded(0), p.relay->Recorded(1)};
        const auto counts = [&](int i) {
            const QJsonObject s = StandbyStatus(nam, p.base[i]);
            return std::pair{s.value(QStringLiteral("forged_packets")).toInt(-1),
                             s.value(QStringLiteral("replayed_packets")).toInt(-1)};
        };
        const auto waitCounts = [&](int forged, int replayed) {
            return QTest::qWaitFor(
                [&] {
                    return counts(0) == std::pair{forged, replayed} &&
                           counts(1) == std::pair{forged, replayed};
                },
                10000);
        };
        QVERIFY(waitCounts(0, 0));
        constexpr int N = 10;

        // replayed: earlier heartbeats of each PC's live peer, sent again
        for (int to : {0, 1})
            for (int i = 0; i < N; ++i)
                p.relay->Inject(to, recorded[1 - to][recorded[1 - to].size() - 15 + i]);
        QVERIFY2(waitCounts(0, N), qPrintable(p.Story()));

        // forged: the peer's latest heartbeat with its role byte changed, so that it says it let the line
        // go (to the standby, which would take it) or holds it (to the holder, which might yield)
        for (int to : {0, 1}) {
            QByteArray d = recorded[1 - to].last();
            d[5] = static_cast<char>(to == p.holder ? Standby::Role::Holding : Standby::Role::Released);
            for (int i = 0; i < N; ++i)
                p.relay->Inject(to, d);
        }
        QVERIFY2(waitCounts(N, N), qPrintable(p.Story()));

        // random bytes of a heartbeat's size
        for (int to : {0, 1})
            for (int i = 0; i < N; ++i) {
                std::array<quint32, Standby::BeatBytes / 4> words;
                QRandomGenerator::global()->fillRange(words.data(), words.size());
                const QByteArray junk(reinterpret_cast<const char*>(words.data()), Standby::BeatBytes);
                p.relay->Inject(to, junk);
            }
        QVERIFY2(waitCounts(2 * N, N), qPrintable(p.Story()));

        // another key: a fresh heartbeat of the live peer (its session, a counter ahead, echoing the
        // receiver), preferred and holding, or released
        const QByteArray otherKey = "another key of 20 ch";
        for (int to : {0, 1}) {
            const auto peer = Standby::Decode(recorded[1 - to].last(), Key);
            QVERIFY(peer.has_value());
            for (int i = 0; i < N; ++i) {
                Standby::Beat beat = *peer;
                beat.counter += 1000 + static_cast<quint64>(i);
                beat.role = to == p.holder ? Standby::Role::Holding : Standby::Role::Released;
                beat.preferred = true;
                const QByteArray d = Standby::Encode(beat, otherKey);
                QCOMPARE(d.size(), Standby::BeatBytes);
                p.relay->Inject(to, d);
            }
        }
        QVERIFY2(waitCounts(3 * N, N), qPrintable(p.Story()));
        const qint64 injectedMs = NowMs();

        QVERIFY(!p.sim
                     .waitFor(
                         QStringLiteral("second"),
                         [&](const QJsonObject& s) { return EpochMs(s) >= injectedMs + 3000; }, 20000)
                     .isEmpty());
        for (int i : {0, 1})
            QVERIFY2(RoleLines(p.pc[i], said[i]).isEmpty(), qPrintable(p.Story()));
        const QString unclean = UncleanSeconds(SecondsSince(p.sim, fromMs - 1000));
        QVERIFY2(unclean.isEmpty(), qPrintable(unclean + p.Story()));
        QCOMPARE(p.sim.of(QStringLiteral("connect")).size(), 1);
        const QJsonObject h = StandbyStatus(nam, p.base[p.holder]);
        const QJsonObject s = StandbyStatus(nam, p.base[p.standby()]);
        QCOMPARE(h.value(QStringLiteral("role")).toString(), QStringLiteral("holding"));
        QCOMPARE(s.value(QStringLiteral("role")).toString(), QStringLiteral("standby"));
        QCOMPARE(h.value(QStringLiteral("takeovers")).toInt(), 1);
        QCOMPARE(s.value(QStringLiteral("takeovers")).toInt(), 0);
        QVERIFY(s.value(QStringLiteral("peer_last_heard_seconds")).toDouble(99) <= 2.0);
        for (int i : {0, 1}) {
            const QByteArray metrics = Get(nam, p.base[i] + QStringLiteral("/metrics")).body;
            QCOMPARE(Sample(metrics, "corvaneclock_standby_rejected_packets_total{reason=\"forged\"}"),
                     3.0 * N);
            QCOMPARE(Sample(metrics, "corvaneclock_standby_rejected_packets_total{reason=\"replayed\"}"),
                     1.0 * N);
        }
        QCOMPARE(Get(nam, p.base[p.standby()] + QStringLiteral("/healthz")).code, 200);
    }
};

QTEST_GUILESS_MAIN(TestStandbyEndToEnd)
#include "tst_standbye2e.moc"
