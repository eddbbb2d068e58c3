// The standby pair's rules: the heartbeat's datagram, which heartbeats count, who holds the line; and
// two heartbeats on real UDP sockets of 127.0.0.1.
#include "EngineFixture.h"
#include "Heartbeat.h"
#include "Standby.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using Standby::Arbiter;
using Standby::Beat;
using Standby::PeerFilter;
using Standby::Role;

// The signal spy keeps its arguments as QVariant; this declares Role for taking it out again.
Q_DECLARE_METATYPE(Standby::Role)

namespace {

// The secret both sides share. Encode signs with it and Decode checks with it; the tests use other
// texts where a signature has to fail.
const QByteArray Key = QByteArrayLiteral("a shared secret of the pair");
// This PC's session number. In decimal it is 20480, which is how the filter's rows have to write
// it.
constexpr quint64 Own = 0x5000;

// By default a heartbeat from a peer that holds the line and has heard this PC's session. Pass
// another heard for a peer that has not heard us, or that answers an earlier start; callers set
// the role afterwards where it matters.
Beat PeerBeat(quint64 session, quint64 counter, quint64 heard = Own, quint64 heardCounter = 1)
{
    Beat b;
    b.session = session;
    b.counter = counter;
    b.heardSession = heard;
    b.heardCounter = heardCounter;
    b.role = Role::Holding;
    return b;
}

Role RoleNamed(const QString& name)
{
    for (Role r : {Role::Listening, Role::Standby, Role::Holding, Role::Released, Role::Resuming})
        if (Standby::RoleName(r) == name)
            return r;
    // Ends the test program on a misspelt role, so that a typing mistake in a script cannot pass
    // as some other role. qFatal does not return, so no value is needed after it.
    qFatal("no role %s", qPrintable(name));
}

quint16 FreeUdpPort()
{
    // Port 0 lets the system choose a free one. The socket closes when the function returns, which
    // leaves the port for the caller to bind.
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

} // namespace

class TestStandby : public QObject
{
    Q_OBJECT

private slots:
    void beatRoundTrip();
    void beatRefused_data();
    void beatRefused();
    void filter_data();
    void filter();
    void arbiter_data();
    void arbiter();
    void pairOnLoopback_data();
    void pairOnLoopback();
    void floodAndWrongKeyAreDropped();
    void anotherProgramFeedingTakesThePairsPlace();
};

void TestStandby::beatRoundTrip()
{
    // Each number here is different from the others, so two fields swapped in the datagram would
    // show. The role is then changed from PeerBeat's Holding for the same reason.
    Beat b = PeerBeat(0x1122334455667788ULL, 42, 0x99, 41);
    b.role = Role::Released;
    b.preferred = true;
    b.linkUp = true;
    b.wholeFrames = 6;
    b.rounds = 6;
    b.clockSync = 1;
    b.offsetKnown = true;
    // Negative on purpose: the sign has to survive the way through the bytes. It stands for a PC
    // 0.75 s behind.
    b.offsetUs = -750000;
    b.offsetErrorUs = 1200;
    const QByteArray datagram = Standby::Encode(b, Key);
    // Every heartbeat has the same length. Decode relies on that and refuses one byte less or
    // more.
    QCOMPARE(datagram.size(), Standby::BeatBytes);
    const auto back = Standby::Decode(datagram, Key);
    QVERIFY(back);
    QCOMPARE(back->session, b.session);
    QCOMPARE(back->counter, b.counter);
    QCOMPARE(back->heardSession, b.heardSession);
    QCOMPARE(back->heardCounter, b.heardCounter);
    QCOMPARE(back->role, b.role);
    QVERIFY(back->preferred && back->linkUp && back->offsetKnown);
    QCOMPARE(back->wholeFrames, quint8(6));
    QCOMPARE(back->clockSync, quint8(1));
    QCOMPARE(back->offsetUs, b.offsetUs);
    QCOMPARE(back->offsetErrorUs, b.offsetErrorUs);
}

void TestStandby::beatRefused_data()
{
    QTest::addColumn<QByteArray>("datagram");
    const QByteArray good = Standby::Encode(PeerBeat(7, 1), Key);
    // Works on a copy and changes the lowest bit of one byte, the smallest damage there can be.
    auto flipped = [&](int at) {
        QByteArray d = good;
        d[at] = static_cast<char>(d[at] ^ 0x01);
        return d;
    };
    // The same heartbeat as the good one, so nothing but the key can be the reason for the
    // refusal.
    QTest::newRow("another key") << Standby::Encode(PeerBeat(7, 1), QByteArrayLiteral("another secret key!"));
    QTest::newRow("a bit of the role flipped") << flipped(5);
    QTest::newRow("a bit of the counter flipped") << flipped(20);
    // The signature stands at the end of the datagram, so the last byte is part of it.
    QTest::newRow("a bit of the signature flipped") << flipped(Standby::BeatBytes - 1);
    QTest::newRow("cut short") << good.left(Standby::BeatBytes - 1);
    QTest::newRow("a byte more") << good + 'x';
    QTest::newRow("empty") << QByteArray();
    // Of the right length, so that the bytes get past the length test and have to fail further on.
    // They are new in each run.
    QByteArray junk(Standby::BeatBytes, '\0');
    for (char& c : junk)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    QTest::newRow("random bytes") << junk;
}

void TestStandby::beatRefused()
{
    QFETCH(QByteArray, datagram);
    // A refusal is an empty result; Decode does not tell which check failed.
    QVERIFY(!Standby::Decode(datagram, Key));
}

// Beats in turn, each "SESSION:COUNTER:HEARD" (HEARD "own" for this PC's session, a number otherwise)
// at TIME ms, and the verdict of each.
void TestStandby::filter_data()
{
    QTest::addColumn<QStringList>("beats");
    QTest::addColumn<QString>("verdicts");
    QTest::addColumn<quint64>("echo"); // the session our next heartbeat echoes

    // The first heartbeat has not heard this session, so it is not counted, but its session is
    // echoed. That echo lets the peer prove in its next one that it is live, and the second is
    // counted.
    QTest::newRow("a peer that has not heard us yet is echoed, then counted")
        << QStringList{"0 9:1:0", "100 9:2:own"} << "UC" << quint64(9);
    QTest::newRow("the same counter again is a replay")
        << QStringList{"0 9:1:own", "100 9:1:own"} << "CR" << quint64(9);
    // The counter has to rise above the highest one counted. The refused 4 does not lower that
    // mark, and 6 goes through.
    QTest::newRow("an older counter is a replay")
        << QStringList{"0 9:5:own", "100 9:4:own", "200 9:6:own"} << "CRC" << quint64(9);
    // The counter 51 is higher than before and the echo is right, yet the session stays out: once
    // 10 has been counted, 9 is over.
    QTest::newRow("a session that gave way to a newer start never counts again")
        << QStringList{"0 9:50:own", "100 10:1:own", "200 9:51:own"} << "CCR" << quint64(10);
    QTest::newRow("recorded before this start: echoes another session of ours, never counted")
        << QStringList{"0 9:1:77", "100 9:2:77"} << "UU" << quint64(9);
    // Session 31 comes 100 ms after a counted heartbeat of session 9, within the 300 ms of quiet
    // the filter is given. So the echo stays with 9, and the peer's next heartbeat still counts.
    QTest::newRow("a recording of another start does not turn the echo from a peer that speaks")
        << QStringList{"0 9:1:own", "100 31:8:77", "200 9:2:own"} << "CUC" << quint64(9);
    // Here 500 ms have passed since session 9 was last counted, more than the 300 ms, so the echo
    // turns to session 10 before anything of it has been counted.
    QTest::newRow("a new start of the peer is echoed once the old one has gone quiet")
        << QStringList{"0 9:1:own", "500 10:1:0", "600 10:2:own"} << "CUC" << quint64(10);
    // 20480 is this PC's own session. It must not become the peer, so the echo stays at 0.
    QTest::newRow("our own heartbeat sent back to us") << QStringList{"0 20480:1:own"} << "R" << quint64(0);
}

void TestStandby::filter()
{
    QFETCH(QStringList, beats);
    QFETCH(QString, verdicts);
    QFETCH(quint64, echo);
    // The second value is how long, in ms, the counted session has to be quiet before another one
    // may be echoed.
    PeerFilter filter(Own, 300);
    QString got;
    for (const QString& step : beats) {
        // A step such as "100 9:2:own" splits into the time 100 and the three fields: session 9,
        // counter 2, and this PC's session as the one heard.
        const QStringList parts = step.split(QLatin1Char(' '));
        const QStringList f = parts[1].split(QLatin1Char(':'));
        const quint64 heard = f[2] == QLatin1String("own") ? Own : f[2].toULongLong();
        switch (filter.Take(PeerBeat(f[0].toULongLong(), f[1].toULongLong(), heard), parts[0].toLongLong())) {
        case PeerFilter::Verdict::Counted:
            got += QLatin1Char('C');
            break;
        case PeerFilter::Verdict::Unconfirmed:
            got += QLatin1Char('U');
            break;
        case PeerFilter::Verdict::Replayed:
            got += QLatin1Char('R');
            break;
        }
    }
    // One letter for each heartbeat, in order, so a failure shows at once which step was judged
    // differently.
    QCOMPARE(got, verdicts);
    QCOMPARE(filter.EchoSession(), echo);
}

// A script of events at times in ms: "T start", "T beat" (our heartbeat goes out), "T tick",
// "T send" (the pacing asks), "T link up|down", "T release", "T heard ROLE [echo=N] [preferred]
// [outranks|outranked] [linkup]" (a counted heartbeat of the peer; echo, the counter of ours it heard, by
// default our last one). "T1-T2 STEP" does STEP every 100 ms from T1 to T2, each followed by a tick, as
// the heartbeat timer does. The role at the end, and what the last change gave as its reason.
void TestStandby::arbiter_data()
{
    QTest::addColumn<bool>("preferred");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("reason");
    // How often this PC has taken the line over in the whole script. Going on after a hold-up or
    // taking back a line the peer did not want adds nothing to it.
    QTest::addColumn<int>("takeovers");

    // The limit from below: at 999 ms it still listens. The next row has the same script with the
    // tick at 1000 ms, and there it holds the line.
    QTest::newRow("alone: listens one takeover period, no less")
        << false << QStringList{"0 start", "0 beat", "100-900 tick", "999 tick"} << "listening"
        << "" << 0;
    QTest::newRow("alone: takes the line after one takeover period")
        << false << QStringList{"0 start", "0 beat", "100-900 tick", "1000 tick"} << "holding"
        << "nothing heard from the peer for 1.0 s" << 1;
    QTest::newRow("a peer that holds the line: stands by, and stays so while it is heard")
        << false << QStringList{"0 start", "0 beat", "100 heard holding", "200-3000 heard holding"}
        << "standby"
        << "the peer holds the line" << 0;
    // The peer has heard none of our heartbeats yet, so its claim to hold the line may be old. It
    // does not restart the silence either: that counts from the start at 0, and 1000 ms is enough.
    QTest::newRow("listening: a heartbeat sent before the peer heard us decides nothing")
        << false << QStringList{"0 start", "0 beat", "100 heard holding echo=0", "200-1000 tick"} << "holding"
        << "nothing heard" << 1;
    // Silence counts from the last heartbeat heard, at 100 ms, so 1099 is 999 ms of it and 1100 in
    // the next row is the full second.
    QTest::newRow("standby: the peer silent, one takeover period and no less")
        << false << QStringList{"0 start", "0 beat", "100 heard holding", "200-1000 tick", "1099 tick"}
        << "standby"
        << "the peer holds the line" << 0;
    QTest::newRow("standby: the peer silent for a takeover period")
        << false << QStringList{"0 start", "0 beat", "100 heard holding", "200-1000 tick", "1100 tick"}
        << "holding"
        << "nothing heard from the peer for 1.0 s" << 1;
    // The change comes with the heartbeat itself, at 300 ms; a peer that says it has let go is not
    // waited for.
    QTest::newRow("standby: the peer lets the line go")
        << false << QStringList{"0 start", "0 beat", "100 heard holding", "300 heard released"} << "holding"
        << "the peer has let the line go" << 1;
    QTest::newRow("standby: the peer starts again, so nobody sends")
        << false << QStringList{"0 start", "0 beat", "100 heard holding", "300 heard listening"} << "holding"
        << "the peer sends nothing" << 1;
    // Decided at 100 ms, long before the takeover period is over: between two that listen, being
    // preferred is enough to go first.
    QTest::newRow("both listening: the preferred one goes first")
        << true << QStringList{"0 start", "0 beat", "100 heard listening"} << "holding"
        << "both listened; this PC goes first" << 1;
    QTest::newRow("both listening: the other one preferred, this one waits")
        << false << QStringList{"0 start", "0 beat", "100-900 heard listening preferred"} << "listening"
        << "" << 0;
    // "outranks" gives the peer a session one higher than ours. This PC still listens at 900 ms
    // because it leaves the first turn to the peer.
    QTest::newRow("both listening, neither preferred: the higher session goes first")
        << false << QStringList{"0 start", "0 beat", "100-900 heard listening outranks"} << "listening"
        << "" << 0;
    // The heartbeat at 1100 ms gives the peer something recent to echo. This PC took the line at
    // 1000 ms and yields it at 1200, and the takeover still counts.
    QTest::newRow("both held the line (a cut path healed): the outranked one yields")
        << false
        << QStringList{"0 start", "0 beat", "100-1000 tick", "1100 beat", "1200 heard holding outranks"}
        << "standby"
        << "both held the line; the peer keeps it" << 1;
    // This PC is preferred and has the higher session, and yields all the same: the state of the
    // links is compared before the rank.
    QTest::newRow("both held the line, this one's link down: the peer's up link keeps it, whatever the rank")
        << true << QStringList{"0 start",        "0 beat",    "100-1000 tick",
                               "1000 link down", "1100 beat", "1200 heard holding outranked linkup"}
        << "standby"
        << "both held the line; the peer keeps it" << 1;
    QTest::newRow("both held the line, the peer's link down: this one's up link keeps it")
        << false << QStringList{"0 start",      "0 beat",    "100-1000 tick",
                                "1000 link up", "1100 beat", "1200 heard holding outranks"}
        << "holding"
        << "nothing heard" << 1;
    QTest::newRow("both held the line: the one that outranks keeps it")
        << false
        << QStringList{"0 start", "0 beat", "100-1000 tick", "1100 beat", "1200 heard holding outranked"}
        << "holding"
        << "nothing heard" << 1;
    // The gap between two questions of the pacing is 4.0 s. MaySend notices it by itself, before
    // any tick, so nothing is sent on a role that may be out of date.
    QTest::newRow("holding: a hold-up longer than the stall limit stops the sending")
        << false << QStringList{"0 start", "0 beat", "100-1000 tick", "1100 beat", "1200 send", "5200 send"}
        << "resuming"
        << "this PC was held up for 4.0 s" << 1;
    // The longest gap here is 400 ms, which is no hold-up, and the role does not change.
    QTest::newRow("holding: gaps up to the stall limit are no hold-up")
        << false << QStringList{"0 start", "0 beat", "100-1000 tick", "1400 send", "1800 send", "2200 beat"}
        << "holding"
        << "nothing heard" << 1;
    // Our last heartbeat before the hold-up was the second one, and the peer's echo of 2 tells
    // nothing newer than that. It may have taken the line since, so this PC keeps waiting.
    QTest::newRow("after a hold-up: what the peer sent while this PC was stuck decides nothing")
        << false << QStringList{"0 start",   "0 beat",    "100-1000 tick",
                                "1100 beat", "5200 send", "5201 heard standby echo=2"}
        << "resuming"
        << "held up" << 1;
    // The heartbeat at 5210 ms is the third, and the peer echoes it. So its answer was made after
    // the hold-up and can be believed.
    QTest::newRow("after a hold-up: the peer took the line, so this PC stands by")
        << false << QStringList{"0 start",   "0 beat",    "100-1000 tick",     "1100 beat",
                                "5200 send", "5210 beat", "5300 heard holding"}
        << "standby"
        << "the peer took the line while this PC was held up" << 1;
    // The peer's answer is just as fresh as in the row above, but it stands by, so this PC goes
    // back to holding. The count stays at 1.
    QTest::newRow("after a hold-up: the peer stood by and heard us since, so this PC goes on")
        << false << QStringList{"0 start",   "0 beat",    "100-1000 tick",     "1100 beat",
                                "5200 send", "5210 beat", "5300 heard standby"}
        << "holding"
        << "the peer stood by while this PC was held up" << 1;
    // By the clock the peer was silent for more than 5 s, but this PC was not there to hear it. It
    // goes back to listening and starts a new period, since taking the line here could make two
    // senders.
    QTest::newRow("a standby held up: it does not take the line on the silence it slept through")
        << false << QStringList{"0 start", "0 beat", "100 heard holding", "200 beat", "5200 tick"}
        << "listening"
        << "held up" << 0;
    QTest::newRow("standby: a peer back from a hold-up is still the one that holds the line")
        << false << QStringList{"0 start", "0 beat", "100 heard holding", "200-900 heard resuming"}
        << "standby"
        << "the peer holds the line" << 0;
    // The new period counts from the end of the hold-up: from 5200 to 6200 ms nothing is heard,
    // and the sending starts again.
    QTest::newRow("after a hold-up: a takeover period of silence, and it sends again")
        << false << QStringList{"0 start",   "0 beat",    "100-1000 tick", "1100 beat",
                                "5200 send", "5210 beat", "5300-6200 tick"}
        << "holding"
        << "nothing heard" << 1;
    // Down since 1000 ms, let go at 11000. It takes a peer that is heard standing by; the row
    // further down without one keeps the line.
    QTest::newRow("holding with the link down 10 s and the peer standing by: the peer gets its turn")
        << false
        << QStringList{"0 start", "0 beat", "100-1000 tick", "1000 link down", "1100-11000 heard standby"}
        << "released"
        << "the link has been down for 10.0 s" << 1;
    QTest::newRow("link lost, released: the peer takes the line, this one stands by")
        << false << QStringList{"0 start",
                                "0 beat",
                                "100-1000 tick",
                                "1000 link down",
                                "1100-11000 heard standby",
                                "11100 heard holding"}
        << "standby"
        << "the peer holds the line" << 1;
    // Released at 11000 ms, and the peer still stands by at 12000. After that second this PC takes
    // the line back, so that the pair is not left without a sender.
    QTest::newRow("link lost, released, and the peer does not take it: taken back")
        << false
        << QStringList{"0 start",
                       "0 beat",
                       "100-1000 tick",
                       "1000 link down",
                       "1100-11000 heard standby",
                       "11100-12000 heard standby"}
        << "holding"
        << "the peer did not take the line" << 1;
    // With nobody heard there is nobody to hand the line to, so the link may stay down for 19 s
    // without a change of role.
    QTest::newRow("holding with the link down and no peer heard: keeps the line")
        << false << QStringList{"0 start", "0 beat", "100-1000 tick", "1000 link down", "1100-20000 tick"}
        << "holding"
        << "nothing heard" << 1;
    // 1.9 s of silence after the release would otherwise be enough for a takeover. A release asked
    // for by the program is not undone by it.
    QTest::newRow("an orderly end: released for good, whatever the silence")
        << false << QStringList{"0 start", "0 beat", "100-1000 tick", "1100 release", "1200-3000 tick"}
        << "released"
        << "this PC ends" << 1;
}

void TestStandby::arbiter()
{
    QFETCH(bool, preferred);
    QFETCH(QStringList, script);
    QFETCH(QString, role);
    QFETCH(QString, reason);
    QFETCH(int, takeovers);
    // Runs on the default timing, which the times in the rows are fitted to: a second for the
    // takeover and ten for the lost link. Changing the defaults means going through the rows
    // again.
    Arbiter a(Standby::Timing(), preferred, Own);
    quint64 lastCounter = 0;
    QStringList steps;
    for (const QString& step : script) {
        const QString when = step.section(QLatin1Char(' '), 0, 0);
        const QString rest = step.section(QLatin1Char(' '), 1);
        if (!when.contains(QLatin1Char('-'))) {
            steps << step;
            continue;
        }
        // Both ends are included: "100-900 tick" gives nine ticks. The step at the last time also
        // has its tick, and several rows depend on that one.
        for (qint64 t = when.section(QLatin1Char('-'), 0, 0).toLongLong();
             t <= when.section(QLatin1Char('-'), 1).toLongLong(); t += 100) {
            // A range of plain ticks gets just the one added below, not two at the same time.
            if (rest != QLatin1String("tick"))
                steps << QStringLiteral("%1 %2").arg(t).arg(rest);
            steps << QStringLiteral("%1 tick").arg(t);
        }
    }
    for (const QString& step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        const qint64 t = w[0].toLongLong();
        const QString what = w[1];
        if (what == QLatin1String("start")) {
            a.Start(t);
        } else if (what == QLatin1String("beat")) {
            // Remembered because the peer's later heartbeats echo this counter unless the step
            // says otherwise. Before the first beat it is 0, which means nothing heard.
            lastCounter = a.NextBeat(t).counter;
        } else if (what == QLatin1String("tick")) {
            a.Tick(t);
        } else if (what == QLatin1String("send")) {
            // The answer is not used. The call itself matters, as it is how the arbiter learns
            // that the pacing was late.
            a.MaySend(t);
        } else if (what == QLatin1String("release")) {
            a.Release(t);
        } else if (what == QLatin1String("link")) {
            a.SetLinkUp(w[2] == QLatin1String("up"), t);
        } else if (what == QLatin1String("heard")) {
            // Session 0x4000 is below our 0x5000, so without an option the peer ranks lower. The
            // heartbeat goes to the arbiter directly, not through a PeerFilter, so these rows test
            // the decisions alone.
            Beat b = PeerBeat(0x4000, static_cast<quint64>(t) + 1, Own, lastCounter);
            b.role = RoleNamed(w[2]);
            for (const QString& opt : w.mid(3)) {
                if (opt.startsWith(QLatin1String("echo=")))
                    b.heardCounter = opt.mid(5).toULongLong();
                else if (opt == QLatin1String("preferred"))
                    b.preferred = true;
                else if (opt == QLatin1String("outranks"))
                    b.session = Own + 1;
                else if (opt == QLatin1String("outranked"))
                    b.session = Own - 1;
                else if (opt == QLatin1String("linkup"))
                    b.linkUp = true;
            }
            a.Heard(b, t);
        } else {
            // An unknown word fails the row; skipped silently, a mistyped step could leave the
            // expected role standing by luck.
            QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
        }
        // the pacing's answer is the role's, always
        if (what != QLatin1String("send"))
            QCOMPARE(a.MaySend(t), a.role() == Role::Holding);
    }
    QCOMPARE(Standby::RoleName(a.role()), role);
    // A row gives just a part of the reason. An empty one is found in any text, so those rows do
    // not check it.
    QVERIFY2(a.Reason().contains(reason), qPrintable(a.Reason()));
    QCOMPARE(a.Takeovers(), takeovers);
}

// Two PCs in one process, each with its own socket on 127.0.0.1: the first takes the line, the second
// stands by, and takes it when the first ends.
void TestStandby::pairOnLoopback_data()
{
    QTest::addColumn<QString>("peerHost");
    QTest::newRow("the peer by address") << QStringLiteral("127.0.0.1");
    // looked up without blocking; of its addresses, one of the listening socket's family is taken
    QTest::newRow("the peer by name, which may have an IPv6 address first") << QStringLiteral("localhost");
}

void TestStandby::pairOnLoopback()
{
    QFETCH(QString, peerHost);
    // Each side listens on its own port and has the other's as its peer, which is why the two
    // calls of settings pass them the other way round.
    const quint16 portA = FreeUdpPort();
    const quint16 portB = FreeUdpPort();
    auto settings = [&](quint16 listen, quint16 peer) {
        TStandbySettings s;
        s.Listen = QStringLiteral("127.0.0.1:%1").arg(listen);
        s.Peer = QStringLiteral("%1:%2").arg(peerHost).arg(peer);
        s.Key = Key;
        return s;
    };
    THeartbeat a;
    THeartbeat b;
    QSignalSpy roleA(&a, &THeartbeat::RoleChanged);
    QSignalSpy roleB(&b, &THeartbeat::RoleChanged);
    QString why;
    // Started alone, it hears nobody and takes the line after its takeover period. Starting b only
    // then makes sure which of the two holds it.
    a.Start(settings(portA, portB), Standby::Timing(), &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The waiting macro keeps the event loop running, and both heartbeats live on that loop; a
    // plain sleep would stop them.
    QTRY_COMPARE_WITH_TIMEOUT(a.Role(), Role::Holding, 10000);
    QVERIFY(a.MaySend());
    b.Start(settings(portB, portA), Standby::Timing(), &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(b.Role(), Role::Standby, 10000);
    QVERIFY(!b.MaySend());
    QCOMPARE(a.Role(), Role::Holding);
    // A heartbeat has to have been heard, and less than a second ago, before the peer's role read
    // below means anything.
    QTRY_VERIFY(b.PeerHeardAgoMs() >= 0 && b.PeerHeardAgoMs() < 1000);
    QCOMPARE(b.PeerBeat().role, Role::Holding);

    // the end is told, so the standby need not wait out the silence
    QElapsedTimer taken;
    taken.start();
    a.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(b.Role(), Role::Holding, 10000);
    qInfo("the standby held the line %lld ms after its peer's end", taken.elapsed());
    // The reason tells the two ways apart: after a silence it would say that nothing was heard, so
    // this proves that b took the line because a said goodbye.
    QVERIFY2(b.Reason().contains(QLatin1String("let the line go")), qPrintable(b.Reason()));
    // told from the event loop, a moment after the role changed
    QTRY_VERIFY(!roleB.isEmpty() && roleB.constLast().at(0).value<Role>() == Role::Holding);
    // Ordinary running of a pair, start and end included, must not count a single heartbeat as
    // forged or replayed.
    QCOMPARE(a.Forged() + b.Forged() + a.Replayed() + b.Replayed(), quint64(0));
    b.Stop();
}

// Junk and heartbeats signed with another key, sent fast at a standby: counted as forged, and the role
// it holds is its peer's doing alone.
void TestStandby::floodAndWrongKeyAreDropped()
{
    const quint16 portA = FreeUdpPort();
    const quint16 portB = FreeUdpPort();
    THeartbeat a;
    THeartbeat b;
    TStandbySettings sa{QStringLiteral("127.0.0.1:%1").arg(portA), QStringLiteral("127.0.0.1:%1").arg(portB),
                        Key, true};
    TStandbySettings sb{QStringLiteral("127.0.0.1:%1").arg(portB), QStringLiteral("127.0.0.1:%1").arg(portA),
                        Key, false};
    a.Start(sa, Standby::Timing());
    QTRY_COMPARE_WITH_TIMEOUT(a.Role(), Role::Holding, 10000);
    b.Start(sb, Standby::Timing());
    QTRY_COMPARE_WITH_TIMEOUT(b.Role(), Role::Standby, 10000);
    // Connected after the pair has settled, so it records just what the flood brings about.
    QSignalSpy dropping(&b, &THeartbeat::Dropping);

    QUdpSocket attacker;
    QVERIFY(attacker.bind(QHostAddress::LocalHost, 0));
    // Released is the one role that would make a standby take the line at once. Were the wrong key
    // let through, b would not stay in Standby.
    Beat released = PeerBeat(0x7777, 1, 0, 0);
    released.role = Role::Released;
    const QByteArray wrongKey = Standby::Encode(released, QByteArrayLiteral("not the pair's key at all"));
    // Of a heartbeat's exact length, so that it is not refused for its size alone.
    QByteArray junk(Standby::BeatBytes, 'j');
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 100; ++i) {
            attacker.writeDatagram(i % 2 ? wrongKey : junk, QHostAddress::LocalHost, portB);
            // Changes one byte for each round of the loop, so the junk is not the same datagram
            // over and over.
            junk[i % junk.size()] = static_cast<char>(i);
        }
        // The heartbeats send and receive on this same event loop. The pause lets b work off the
        // burst and lets a's real heartbeats through.
        QTest::qWait(20);
    }
    // Far below the 2000 sent, because UDP may drop datagrams when they come faster than they are
    // read.
    QTRY_VERIFY_WITH_TIMEOUT(b.Forged() >= 100, 10000);
    QTest::qWait(300);
    QCOMPARE(b.Role(), Role::Standby);
    QCOMPARE(a.Role(), Role::Holding);
    // The real peer is still heard in the middle of the flood, so b stands by because of a and not
    // because it has stopped listening.
    QVERIFY(b.PeerHeardAgoMs() >= 0 && b.PeerHeardAgoMs() < 1000);
    qInfo("forged datagrams counted: %llu of 2000 sent", static_cast<unsigned long long>(b.Forged()));
    // told at once, and then no more than once a minute however many follow
    QCOMPARE(dropping.count(), 1);
    QVERIFY(dropping.constFirst().at(0).toULongLong() > 0);
    QCOMPARE(dropping.constFirst().at(1).toULongLong(), quint64(0));
    a.Stop();
    b.Stop();
}

// A line of a pair that finds another program feeding it (the window beside a service): it lets the line
// go, so the peer need not wait out the silence, and frees the heartbeat port for that program.
void TestStandby::anotherProgramFeedingTakesThePairsPlace()
{
    // A bare socket in the place of the other PC. It reads what the engine sends and sends nothing
    // itself.
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    const quint16 listen = FreeUdpPort();
    EngineFixture fx;
    fx.writeSettings(
        "[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=3001\r\nRaw=1\r\n[Standby]\r\nListen=127.0.0.1:" +
        QByteArray::number(listen) + "\r\nPeer=127.0.0.1:" + QByteArray::number(peer.localPort()) +
        "\r\nKey=" + Key + "\r\n");
    TCorvaneClockEngine& engine = fx.createStarted();
    // Asked right after the start: the takeover period has not passed, so the engine still listens
    // and feeds nothing.
    QCOMPARE(engine.StandbyRole(), Role::Listening);
    QVERIFY(engine.StandingBy());
    // Shows that the heartbeats do go out before the line is let go. They are not read here and
    // are still waiting when the loop below drains the socket.
    QTRY_VERIFY(peer.hasPendingDatagrams());

    // The line now belongs to another program. The engine leaves the pair and shows the given text
    // as the state of the link.
    engine.HoldLink(QStringLiteral("The service feeds the clocks (running)"));
    QVERIFY(!engine.StandingBy());
    QCOMPARE(engine.LinkStatus(), QStringLiteral("The service feeds the clocks (running)"));
    // its last heartbeats say so
    QTRY_VERIFY(peer.hasPendingDatagrams());
    Role last = Role::Listening;
    // Reads everything in the order it came, the early heartbeats of the listening engine
    // included, and keeps the role of the last one.
    while (peer.hasPendingDatagrams()) {
        const auto beat = Standby::Decode(peer.receiveDatagram().data(), Key);
        QVERIFY(beat);
        last = beat->role;
    }
    // Released tells the peer that it may take the line without waiting for the silence.
    QCOMPARE(last, Role::Released);
    QUdpSocket port;
    // Binding works only if the engine has closed its own socket on this port, although the engine
    // itself still exists.
    QVERIFY2(port.bind(QHostAddress::LocalHost, listen), "the heartbeat port is still taken");
}

// The heartbeats need an event loop for their sockets and timers but no display.
QTEST_GUILESS_MAIN(TestStandby)
#include "tst_standby.moc"
