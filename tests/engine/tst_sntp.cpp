// The PC clock's offset against NTP servers: the rules an answer must pass, the times read from it, the
// "[Time] Servers" text, and the client against servers of the test's own on 127.0.0.1 (good ones, bad
// ones, silent ones, several that do not all agree) and against a real one, chronyd.
#include "Clock.h"
#include "ProcessStop.h"
#include "Sntp.h"
#include "SntpClient.h"
#include "SntpTestServer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cmath>
#include <memory>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace SntpTest;

namespace {

// Moments for the pure rows: a request sent at T1, paths of 10 ms each way.
const int64_t T1 = QDateTime(QDate(2026, 3, 9), QTime(12, 0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
// One way's travel. Answer puts it once before the server's receive time and Arrival counts it
// twice, so an answer built from the pair has a delay of 0.02 s whatever the server's clock or
// hold.
constexpr int64_t PathUsec = 10000;

// The answer of a server whose clock is ahead by clockAhead and that held the request for hold seconds.
Fields Answer(int64_t t1, double clockAhead, double hold = 0)
{
    // originate has to be exactly what Judge is given as the sent timestamp, or the answer counts
    // as no echo. The two server times are on the server's clock. With clockAhead 0.75 the PC
    // minus the server is -0.76 s on the way out and 0.02 - 0.76 = -0.74 s on the way back; the
    // mean, -0.75, is the offset Judge should give.
    Fields f;
    f.originate = Sntp::ToNtp(t1);
    f.receive = Shifted(t1 + PathUsec, clockAhead);
    f.transmit = Shifted(t1 + PathUsec, clockAhead + hold);
    return f;
}

// The arrival is read on the PC's clock, so clockAhead has no part in it. Pass the same hold as to
// Answer: a different one turns up as extra or missing delay.
int64_t Arrival(int64_t t1, double hold = 0)
{
    return t1 + 2 * PathUsec + std::llround(hold * Usec);
}

} // namespace

// The data tables keep their cells as QVariant, so the enums used as column types are declared to
// the meta-type system.
Q_DECLARE_METATYPE(Sntp::Verdict)
Q_DECLARE_METATYPE(Behaviour)

class TestSntp : public QObject
{
    Q_OBJECT

private slots:
    // The seconds field has 32 bits: 2208988800 + 2085978495 = 4294967295 is the last value that
    // fits, and one second later it is 0 again. The rows stand on both sides of that step.
    void ntpTimestamps_data()
    {
        QTest::addColumn<qint64>("epochUsec");
        QTest::addColumn<quint64>("ntp");
        QTest::newRow("Unix epoch is 2208988800 s after NTP's") << qint64(0) << quint64(0x83AA7E80ULL << 32);
        QTest::newRow("half a second is half the fraction")
            << qint64(Usec / 2) << ((quint64(0x83AA7E80ULL) << 32) | 0x80000000ULL);
        QTest::newRow("last second of NTP era 0 (2036-02-07 06:28:15)")
            << qint64(2085978495) * Usec << (quint64(0xFFFFFFFFULL) << 32);
        QTest::newRow("era 1 starts at 0 again (2036-02-07 06:28:16)")
            << qint64(2085978496) * Usec << quint64(0);
        // One microsecond is 4294.97 units of the fraction, cut to 4294. The way back has to round
        // up to the whole microsecond again, since 4294 units are a little less than one.
        QTest::newRow("a microsecond in era 1") << qint64(2085978496) * Usec + 1 << quint64(4294);
    }

    // Each row is checked in both directions. The way back is the harder one: a timestamp of 0
    // could be 1900 or 2036, and FromNtp has to settle on 2036.
    void ntpTimestamps()
    {
        QFETCH(qint64, epochUsec);
        QFETCH(quint64, ntp);
        QCOMPARE(Sntp::ToNtp(epochUsec), ntp);
        QCOMPARE(Sntp::FromNtp(ntp), epochUsec);
    }

    void microsecondsSurviveTheRoundTrip()
    {
        // The step shares no factor with a million, so the 243 moments all have different
        // microsecond parts, and a rounding fault that hits just some fractions has many chances
        // to show.
        for (int64_t t = T1; t < T1 + 3 * Usec; t += 12347)
            QCOMPARE(Sntp::FromNtp(Sntp::ToNtp(t)), t);
    }

    void requestIsClientModeVersion4WithOurTransmitTime()
    {
        // All eight bytes differ, so a swapped byte order or a shifted field cannot give the same
        // number by chance.
        const uint64_t transmit = 0xE9A1B2C3D4E5F607ULL;
        const QByteArray r = Sntp::Request(transmit);
        QCOMPARE(r.size(), Sntp::PacketSize);
        QCOMPARE(uchar(r[0]), uchar(0x23)); // LI 0, VN 4, mode 3
        // The transmit time is the last eight bytes of the 48-byte header, in network byte order.
        // It is the value a server has to send back as the originate time.
        QCOMPARE(qFromBigEndian<quint64>(r.constData() + 40), transmit);
        // Of the 40 bytes before the transmit time just the first is set; the other 39 stay zero.
        QCOMPARE(r.left(40).count('\0'), 39);
    }

    void judgeReadsTheTimes_data()
    {
        // The moments and the clock error go in here, and the test derives what Judge should give
        // from them. A positive clockAhead has to come out as a negative offset, because the
        // offset is PC minus server.
        QTest::addColumn<qint64>("t1");
        QTest::addColumn<double>("clockAhead");
        QTest::addColumn<double>("hold");
        QTest::addColumn<double>("rootDispersion");
        QTest::newRow("server 0.75 s ahead: PC behind") << qint64(T1) << 0.75 << 0.0 << 0.0;
        QTest::newRow("server 2 s behind: PC ahead") << qint64(T1) << -2.0 << 0.0 << 0.0;
        // The answer arrives 0.32 s after the request, and the server's own two times are 0.3 s
        // apart. The difference, 0.02 s, is the delay.
        QTest::newRow("time the server held the request is no delay") << qint64(T1) << 0.004 << 0.3 << 0.0;
        QTest::newRow("root dispersion widens the error") << qint64(T1) << 0.0 << 0.0 << 0.25;
        // The request leaves 5 ms before the era ends and reaches the server 10 ms later, so t1
        // has the highest seconds value while the server's times start from 0 again. Differences
        // taken without regard to the wrap would be off by 136 years.
        QTest::newRow("across the end of NTP era 0") << qint64(2085978496) * Usec - 5000 << 0.1 << 0.0 << 0.0;
    }

    void judgeReadsTheTimes()
    {
        QFETCH(qint64, t1);
        QFETCH(double, clockAhead);
        QFETCH(double, hold);
        QFETCH(double, rootDispersion);
        Fields f = Answer(t1, clockAhead, hold);
        f.rootDispersion = rootDispersion;
        // The sent time goes in twice: as the NTP timestamp the echo is compared with, and in
        // microseconds for the arithmetic.
        const Sntp::Answer a = Sntp::Judge(Packet(f), Sntp::ToNtp(t1), t1, Arrival(t1, hold));
        QCOMPARE(a.verdict, Sntp::Verdict::Good);
        QVERIFY(a.reason.isEmpty());
        QCOMPARE(a.stratum, 2);
        // The offset has the opposite sign of clockAhead, so their sum should vanish. A
        // microsecond of slack covers the fractions cut off in the NTP timestamps.
        QVERIFY2(std::fabs(a.offset + clockAhead) < 1e-6, qPrintable(QString::number(a.offset, 'f', 7)));
        QVERIFY2(std::fabs(a.delay - 0.02) < 1e-6, qPrintable(QString::number(a.delay, 'f', 7)));
        // The error bound is half the delay, 0.01 s, plus the server's root dispersion: 0.25 gives
        // 0.26. The slack is wider than above because NTP carries the dispersion in steps of about
        // 15 microseconds.
        QVERIFY(std::fabs(a.error - (0.01 + rootDispersion)) < 1e-4);
    }

    void judgeDrops_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<Sntp::Verdict>("verdict");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("kiss");
        using V = Sntp::Verdict;
        // Builds the packet at the call, so f may be changed afterwards for the next row without
        // touching the rows already added.
        const auto row = [](const char* name, const Fields& f, V verdict, const char* reason,
                            const char* kiss = "") {
            QTest::newRow(name) << Packet(f) << verdict << QString::fromUtf8(reason)
                                << QString::fromUtf8(kiss);
        };
        const Fields good = Answer(T1, 0);
        // f carries its changes from row to row until it is set to good again. A row put in
        // between inherits what the rows above it set, so mind where each block starts.
        Fields f = good;
        f.size = 20;
        row("20 bytes", f, V::Malformed, "20 bytes, not an NTP packet");
        f.size = 47;
        row("47 bytes", f, V::Malformed, "47 bytes, not an NTP packet");
        // 48 bytes of header, 4 of key id and 16 of digest make 68. That is still read, while one
        // byte more is refused.
        f.size = 68;
        row("68 bytes (key id and digest) are read", f, V::Good, "");
        f.size = 69;
        row("69 bytes", f, V::Malformed, "69 bytes, not an NTP packet");
        f.size = 1000;
        row("1000 bytes", f, V::Malformed, "1000 bytes, not an NTP packet");

        f = good;
        f.mode = 3;
        row("mode 3, a client's request", f, V::NotAnAnswer, "mode 3, not a server's answer");
        f.mode = 5;
        row("mode 5, a broadcast", f, V::NotAnAnswer, "mode 5, not a server's answer");

        f = good;
        // Off by a single unit, 2^-32 s: the echo is compared exactly, not within a tolerance.
        f.originate += 1;
        row("another transmit time echoed", f, V::NoEcho, "no echo of our transmit time");
        // originate is still one off from the row above. The echo is judged before the refusal, so
        // a packet that answers none of our requests cannot stop the polling the way a real DENY
        // does.
        f.stratum = 0;
        f.referenceId = "DENY";
        row("a refusal that does not echo is none of ours", f, V::NoEcho, "no echo of our transmit time");

        f = good;
        f.leap = 3;
        row("leap indicator 3", f, V::Unsynchronised, "leap indicator 3: the server is not synchronised");
        // Leap indicator 3 is still set here. The refusal has to be found before the leap
        // indicator is judged, or it would pass for an unsynchronised server and the polling would
        // not slow down.
        f.stratum = 0;
        f.referenceId = "RATE";
        row("kiss RATE, with leap indicator 3 as ntpd sends it", f, V::Kiss, "refused (kiss-o'-death RATE)",
            "RATE");
        f.leap = 0;
        f.referenceId = "DENY";
        row("kiss DENY", f, V::Kiss, "refused (kiss-o'-death DENY)", "DENY");
        // The length is given because the code is built from raw bytes. The unprintable one comes
        // out as a question mark, both in the reason and in the kiss code.
        f.referenceId = QByteArray("X\x01Y", 3);
        row("kiss code with an unprintable byte", f, V::Kiss, "refused (kiss-o'-death X?Y)", "X?Y");

        f = good;
        f.stratum = 16;
        row("stratum 16", f, V::BadStratum, "stratum 16");
        f.stratum = 255;
        row("stratum 255", f, V::BadStratum, "stratum 255");

        f = good;
        // Transmitted 10 s before it was received, by the server's own clock: the delay is 0.02 -
        // (-10) = 10.02 s, shown as 10.0.
        f.transmit = Sntp::ToNtp(T1 + PathUsec - 10 * Usec);
        row("round trip of 10 s", f, V::BadDelay, "round trip of 10.0 s");
        // The server claims to have held the request for 0.52 s, but the answer is back after 0.02
        // s: the delay is 0.02 - 0.52 = -0.5 s, which no real path can have.
        f.transmit = Sntp::ToNtp(T1 + PathUsec + Usec / 2 + 2 * PathUsec);
        row("round trip below zero", f, V::BadDelay, "round trip of -0.500 s");
    }

    void judgeDrops()
    {
        QFETCH(QByteArray, packet);
        QFETCH(Sntp::Verdict, verdict);
        QFETCH(QString, reason);
        QFETCH(QString, kiss);
        // Every row is judged with the same sent time and arrival, so the verdict depends on the
        // packet alone.
        const Sntp::Answer a = Sntp::Judge(packet, Sntp::ToNtp(T1), T1, Arrival(T1));
        QCOMPARE(a.verdict, verdict);
        QCOMPARE(a.reason, reason);
        QCOMPARE(a.kiss, kiss);
    }

    void parseServers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("problem");
        // The shared end of the messages. Before it come the whole text as it was set and then the
        // entry at fault, so in a row with one entry the same words stand twice.
        const QString notOne = QStringLiteral(" is not HOST or HOST:PORT (a port from 1 to 65535)");
        QTest::newRow("empty: no servers") << "" << QStringList() << "";
        QTest::newRow("blanks only: no servers") << "  " << QStringList() << "";
        QTest::newRow("one name") << "ntp1" << QStringList{"ntp1"} << "";
        QTest::newRow("names, ports and addresses, blanks trimmed")
            << " ntp1 , ntp2.plant.local:1123,10.0.0.5:123 "
            << QStringList{"ntp1", "ntp2.plant.local:1123", "10.0.0.5:123"} << "";
        QTest::newRow("IPv6 with a port in brackets")
            << "[2001:db8::1]:123" << QStringList{"[2001:db8::1]:123"} << "";
        QTest::newRow("IPv6 in brackets without a port") << "[::1]" << QStringList{"[::1]"} << "";
        // Several colons without brackets are read as an address, and its last group is not taken
        // for a port. The row with two ports shows the other side: several colons that make no
        // address are refused.
        QTest::newRow("IPv6 without brackets")
            << "2001:db8::1, ntp1" << QStringList{"2001:db8::1", "ntp1"} << "";
        QTest::newRow("highest port") << "ntp1:65535" << QStringList{"ntp1:65535"} << "";
        QTest::newRow("port 0") << "ntp1:0" << QStringList() << "[Time] Servers=ntp1:0: ntp1:0" + notOne;
        // One bad entry empties the whole list: ntp1 is fine here and is still not returned.
        QTest::newRow("port 65536") << "ntp1, ntp2:65536" << QStringList()
                                    << "[Time] Servers=ntp1, ntp2:65536: ntp2:65536" + notOne;
        QTest::newRow("port not a number")
            << "ntp1:ntp" << QStringList() << "[Time] Servers=ntp1:ntp: ntp1:ntp" + notOne;
        QTest::newRow("port with a sign")
            << "ntp1:+123" << QStringList() << "[Time] Servers=ntp1:+123: ntp1:+123" + notOne;
        QTest::newRow("colon without a port")
            << "ntp1:" << QStringList() << "[Time] Servers=ntp1:: ntp1:" + notOne;
        QTest::newRow("port without a host")
            << ":123" << QStringList() << "[Time] Servers=:123: :123" + notOne;
        // Blanks around an entry are trimmed, but an entry with nothing in it is a fault. Just a
        // text that is blank as a whole means no servers.
        QTest::newRow("empty entry between commas")
            << "ntp1,,ntp2" << QStringList() << "[Time] Servers=ntp1,,ntp2: an empty entry" + notOne;
        QTest::newRow("comma at the end")
            << "ntp1," << QStringList() << "[Time] Servers=ntp1,: an empty entry" + notOne;
        QTest::newRow("blank inside a name")
            << "ntp 1" << QStringList() << "[Time] Servers=ntp 1: ntp 1" + notOne;
        QTest::newRow("two ports") << "ntp1:123:124" << QStringList()
                                   << "[Time] Servers=ntp1:123:124: ntp1:123:124" + notOne;
        QTest::newRow("a name in brackets")
            << "[ntp1]:123" << QStringList() << "[Time] Servers=[ntp1]:123: [ntp1]:123" + notOne;
        QTest::newRow("brackets not closed")
            << "[::1:123" << QStringList() << "[Time] Servers=[::1:123: [::1:123" + notOne;
    }

    void parseServers()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, servers);
        QFETCH(QString, problem);
        // Starts with a text no row expects, so a good list passes only if ParseServers clears the
        // problem itself.
        QString got = QStringLiteral("not set");
        QCOMPARE(ParseServers(text, &got), servers);
        QCOMPARE(got, problem);
    }

    void measuresTheOffset_data()
    {
        QTest::addColumn<double>("clockAhead");
        QTest::newRow("server 0.75 s ahead") << 0.75;
        QTest::newRow("server 2 s behind") << -2.0;
        QTest::newRow("server 4 ms ahead") << 0.004;
    }

    void measuresTheOffset()
    {
        QFETCH(double, clockAhead);
        // Declared before the client, so it outlives it: locals are destroyed in reverse order.
        TestServer server(Behaviour::Good, clockAhead);
        TSntpClient client;
        // The spy has to be connected before Start, or it could miss the first measurement.
        QSignalSpy measured(&client, &TSntpClient::Measured);
        client.SetServers({server.Entry()});
        client.Start();
        // Start returns before an answer is in; until then the offset is marked as not measured.
        QVERIFY(!client.Offset().measured);
        // in a running event loop: QTest::qWaitFor sleeps between rounds, which would delay the answer
        QVERIFY(measured.wait(5000));
        const TClockOffset o = client.Offset();
        // The signal carries the same value that Offset gives to a caller who asks, so a receiver
        // can use either.
        QCOMPARE(measured.first().first().value<TClockOffset>(), o);
        qInfo("server %+.3f s: offset %+.6f s, error %.6f s", clockAhead, o.offset, o.error);
        QVERIFY(o.measured);
        // PC minus reference: a server ahead means a PC behind
        QVERIFY2(std::fabs(o.offset + clockAhead) < 0.010, qPrintable(QString::number(o.offset, 'f', 6)));
        // the same clock on both sides, so the true offset is known: within the error bound
        QVERIFY2(std::fabs(o.offset + clockAhead) <= o.error + 2e-6,
                 qPrintable(QString::number(o.error, 'f', 6)));
        // The host alone, although the entry asked for has a port with it.
        QCOMPARE(o.server, QStringLiteral("127.0.0.1"));
        QCOMPARE(o.disagreeing, QString());
        QCOMPARE(o.answering, 1);
        QCOMPARE(client.DroppedAnswers(), quint64(0));
        // One good answer does not end the quick polling yet; that takes four.
        QCOMPARE(client.PollInterval(0), 2);
    }

    void dropsBadAnswers_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no echo") << Behaviour::NoEcho << "no echo of our transmit time";
        QTest::newRow("leap indicator 3")
            << Behaviour::Leap3 << "leap indicator 3: the server is not synchronised";
        QTest::newRow("kiss RATE") << Behaviour::KissRate << "refused (kiss-o'-death RATE)";
        QTest::newRow("kiss DENY") << Behaviour::KissDeny << "refused (kiss-o'-death DENY)";
        QTest::newRow("mode 3") << Behaviour::Mode3 << "mode 3, not a server's answer";
        QTest::newRow("20-byte packet") << Behaviour::Short << "20 bytes, not an NTP packet";
        QTest::newRow("1000-byte packet") << Behaviour::Long << "1000 bytes, not an NTP packet";
        QTest::newRow("round trip of 10 s") << Behaviour::SlowRoundTrip << "round trip of 10.0 s";
        // Here no packet brings the drop but the client's own time limit of 2 s, so this row is
        // the slowest; the wait in the test leaves room for it.
        QTest::newRow("never answers") << Behaviour::Silent << "no answer within 2 s";
    }

    void dropsBadAnswers()
    {
        QFETCH(Behaviour, behaviour);
        QFETCH(QString, reason);
        TestServer server(behaviour);
        TSntpClient client;
        // Both signals are watched: a bad answer has to be reported by the one and must not show
        // up in the other.
        QSignalSpy dropped(&client, &TSntpClient::Dropped);
        QSignalSpy measured(&client, &TSntpClient::Measured);
        client.SetServers({server.Entry()});
        client.Start();
        QVERIFY(QTest::qWaitFor([&] { return dropped.size() > 0; }, 6000));
        // The first request already brings the drop; the client does not ask again before it
        // reports.
        QCOMPARE(server.requests, 1);
        QCOMPARE(dropped.first().at(0).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(dropped.first().at(1).toString(), reason);
        QVERIFY(client.DroppedAnswers() >= 1);
        QCOMPARE(measured.size(), 0);
        // A dropped answer leaves no trace in the offset: nothing is measured and the server does
        // not count as answering.
        QVERIFY(!client.Offset().measured);
        QCOMPARE(client.Offset().answering, 0);
    }

    void refusalsSlowOrStopPolling_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<int>("interval");
        // 128 is twice the regular 64 s, not twice the 2 s in force when the refusal comes. So
        // RATE also ends the quick polling.
        QTest::newRow("RATE doubles the interval") << Behaviour::KissRate << 128;
        // An interval of 0 means that the server is not asked any more.
        QTest::newRow("DENY stops it") << Behaviour::KissDeny << 0;
        QTest::newRow("RSTR stops it") << Behaviour::KissRstr << 0;
        QTest::newRow("a dropped answer changes nothing") << Behaviour::Leap3 << 2;
    }

    void refusalsSlowOrStopPolling()
    {
        QFETCH(Behaviour, behaviour);
        QFETCH(int, interval);
        TestServer server(behaviour);
        TSntpClient client;
        QSignalSpy dropped(&client, &TSntpClient::Dropped);
        client.SetServers({server.Entry()});
        client.Start();
        // Read before the event loop runs, so no answer can have changed it yet. This is the value
        // the row with leap indicator 3 has to keep.
        QCOMPARE(client.PollInterval(0), 2);
        QVERIFY(QTest::qWaitFor([&] { return dropped.size() > 0; }, 5000));
        QCOMPARE(client.PollInterval(0), interval);
    }

    void quickPollsUntilFourGoodAnswersThen64s()
    {
        TestServer server(Behaviour::Good);
        TSntpClient client;
        QSignalSpy measured(&client, &TSntpClient::Measured);
        client.SetServers({server.Entry()});
        client.Start();
        // The third good answer is still on the quick side of the limit; the fourth one below
        // switches the interval.
        QVERIFY(QTest::qWaitFor([&] { return measured.size() >= 3; }, 10000));
        QCOMPARE(client.PollInterval(0), 2);
        QVERIFY(QTest::qWaitFor([&] { return measured.size() >= 4; }, 5000));
        QCOMPARE(client.PollInterval(0), 64);
        // Four answers from four requests: none was repeated on the way.
        QCOMPARE(server.requests, 4);
        // a clock found off is watched closely: the next poll comes at the short interval again
        client.SetQuick(true);
        // The new interval counts at once, also for a poll already planned: with 64 s still to
        // wait, the fifth answer could not come within the 5 s allowed below.
        QCOMPARE(client.PollInterval(0), 2);
        QVERIFY(QTest::qWaitFor([&] { return measured.size() >= 5; }, 5000));
        client.SetQuick(false);
        // Leaving quick mode goes straight back to 64 s; no four new good answers are needed.
        QCOMPARE(client.PollInterval(0), 64);
    }

    void combinesServers_data()
    {
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QList<double>>("clockAhead");
        QTest::addColumn<QList<double>>("rootDispersion");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("disagreeing");
        // "localhost" is looked up: it is the only other name 127.0.0.1 has
        QTest::newRow("three agree, the one far off is named")
            << QStringList{"127.0.0.1", "127.0.0.1", "localhost", "127.0.0.1"}
            << QList<double>{0.75, 0.76, 5.0, 0.74} << QList<double>{0, 0, 0, 0} << -0.75 << "127.0.0.1"
            << "localhost";
        // The two that agree give -0.30 and -0.32, so the result is -0.31. The third, at +4.0,
        // must not pull it.
        QTest::newRow("two agree, a third far behind is named")
            << QStringList{"localhost", "127.0.0.1", "127.0.0.1"} << QList<double>{-4.0, 0.3, 0.32}
            << QList<double>{0, 0, 0} << -0.31 << "127.0.0.1"
            << "localhost";
        // With two servers no majority can decide. The offsets 0 and -2 come with errors of about
        // 0.5 and 0.01 s, so -2 is taken and the other server is named.
        QTest::newRow("two that disagree: the smaller error wins")
            << QStringList{"127.0.0.1", "localhost"} << QList<double>{0.0, 2.0} << QList<double>{0.5, 0.01}
            << -2.0 << "localhost"
            << "127.0.0.1";
        // The result is the plain middle of 0 and -0.06, not weighted by the errors. Going by the
        // dispersions, 0 ± 0.02 and -0.06 ± 0.01 do not touch, yet the two count as agreeing:
        // agreement has to allow for more than the error bounds.
        QTest::newRow("two that agree: their middle, from the smaller error")
            << QStringList{"127.0.0.1", "localhost"} << QList<double>{0.0, 0.06} << QList<double>{0.02, 0.01}
            << -0.03 << "localhost"
            << "";
    }

    void combinesServers()
    {
        QFETCH(QStringList, hosts);
        QFETCH(QList<double>, clockAhead);
        QFETCH(QList<double>, rootDispersion);
        QFETCH(double, offset);
        QFETCH(QString, server);
        QFETCH(QString, disagreeing);
        // Held by pointer, so the servers stay where they are in memory when the vector grows.
        std::vector<std::unique_ptr<TestServer>> servers;
        QStringList entries;
        for (qsizetype i = 0; i < hosts.size(); ++i) {
            servers.push_back(
                std::make_unique<TestServer>(Behaviour::Good, clockAhead[i], rootDispersion[i]));
            // The same machine under the name the row gives. The names are what tells the servers
            // apart in the result, as it has no ports.
            entries << servers.back()->Entry(hosts[i]);
        }
        TSntpClient client;
        QSignalSpy measured(&client, &TSntpClient::Measured);
        client.SetServers(entries);
        client.Start();
        QElapsedTimer waited;
        waited.start();
        // Each answer is told by itself, so the offset changes until the last server is in, and
        // the checks have to wait for that. The elapsed time ends the loop if one stays away.
        while (client.Offset().answering < hosts.size() && !waited.hasExpired(8000))
            measured.wait(8000);
        QCOMPARE(client.Offset().answering, hosts.size());
        const TClockOffset o = client.Offset();
        QVERIFY2(std::fabs(o.offset - offset) < 0.010, qPrintable(QString::number(o.offset, 'f', 6)));
        QCOMPARE(o.server, server);
        QCOMPARE(o.disagreeing, disagreeing);
        QVERIFY(o.error >= 0);
    }

    // A receiver may stop, restart or delete the client from either signal.
    void receiverMayStopRestartOrDelete_data()
    {
        QTest::addColumn<QString>("action");
        // Chooses both the signal the receiver acts on and the kind of server that makes the
        // client send it.
        QTest::addColumn<bool>("onDrop");
        QTest::newRow("stop when measured") << "stop" << false;
        QTest::newRow("restart when measured") << "restart" << false;
        QTest::newRow("delete when measured") << "delete" << false;
        QTest::newRow("restart when dropped") << "restart" << true;
        QTest::newRow("delete when dropped") << "delete" << true;
    }

    void receiverMayStopRestartOrDelete()
    {
        QFETCH(QString, action);
        QFETCH(bool, onDrop);
        TestServer server(onDrop ? Behaviour::NoEcho : Behaviour::Good);
        auto* client = new TSntpClient;
        // Takes the variable by reference, so it deletes what is left at the end, also when a
        // check fails early. After the receiver has deleted the client the pointer is null, and
        // deleting null does nothing.
        auto cleanup = qScopeGuard([&] { delete client; });
        client->SetServers({server.Entry()});
        int calls = 0;
        auto act = [&] {
            ++calls;
            if (action == QLatin1String("stop")) {
                client->Stop();
            } else if (action == QLatin1String("restart")) {
                // Restarts on the first call only. Otherwise every signal would start the client
                // afresh, and the second call would not show that it runs on by itself.
                if (calls == 1)
                    client->Start();
            } else {
                // Deleted on the spot and not with deleteLater, so client code that runs after the
                // signal must not touch the object's members any more.
                delete client;
                client = nullptr;
            }
        };
        if (onDrop)
            connect(client, &TSntpClient::Dropped, this, act);
        else
            connect(client, &TSntpClient::Measured, this, act);
        client->Start();
        QVERIFY(QTest::qWaitFor([&] { return calls >= 1; }, 5000));
        if (action == QLatin1String("restart"))
            QVERIFY(QTest::qWaitFor([&] { return calls >= 2; }, 5000));
        if (action == QLatin1String("stop")) {
            // past the time of the next quick poll: none goes out
            QTest::qWait(2500);
            // The wait of 2.5 s is longer than the quick interval of 2 s, so a poll left standing
            // by Stop would show as a second request.
            QCOMPARE(server.requests, 1);
        }
        QTest::qWait(50); // the deferred deletions run
    }

    // chronyd as the reference on the same machine, so on the same clock: the offset is next to nothing.
    void againstChrony()
    {
#ifdef Q_OS_WIN
        QSKIP("chronyd runs on Linux: the Windows build has no local NTP server to ask");
#else
        // The sbin directories are often missing from an ordinary user's PATH, so they are
        // searched first and the PATH after them.
        QString chronyd = QStandardPaths::findExecutable(QStringLiteral("chronyd"), {"/usr/sbin", "/sbin"});
        if (chronyd.isEmpty())
            chronyd = QStandardPaths::findExecutable(QStringLiteral("chronyd"));
        QVERIFY2(!chronyd.isEmpty(), "no chronyd: scripts/install-deps.sh installs chrony");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess process;
        // Puts the error output into the same stream, so that the message below can show what
        // chronyd complained about.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Stops chronyd on every way out, failed checks included. It is declared after process and
        // therefore runs before process is destroyed.
        auto stop = qScopeGuard([&] { StopProcess(process, 5000); });

        quint16 port = 0;
        bool answering = false;
        // a free port may be taken between the probe and chronyd's bind: a few tries
        for (int attempt = 0; attempt < 3 && !answering; ++attempt) {
            StopProcess(process, 5000);
            {
                // In a block of its own: the probe has to be closed again before chronyd can bind
                // the port.
                QUdpSocket probe;
                QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
                port = probe.localPort();
            }
            // the pid file and no command socket keep it out of /run; as root it runs as _chrony
            const QString config = dir.filePath(QStringLiteral("chrony.conf"));
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // "local stratum 8" lets chronyd serve its own clock as synchronised without any
            // source. Without it the answers would be marked unsynchronised, and Judge would drop
            // them.
            file.write(QStringLiteral("port %1\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                                      "cmdport 0\nbindcmdaddress /\npidfile %2\n")
                           .arg(port)
                           .arg(dir.filePath(QStringLiteral("chronyd.pid")))
                           .toUtf8());
            file.close();
            // -x keeps chronyd from touching the system clock, and -d keeps it in the foreground,
            // so that QProcess holds the real process and sees its messages.
            QStringList args{"-x", "-d", "-f", config};
            // chronyd refuses to start for an ordinary user unless -U turns that check off.
            if (::geteuid() != 0)
                args << "-U";
            process.start(chronyd, args);
            QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
            answering = WaitForAnswer(port, process);
        }
        QVERIFY2(answering, qPrintable(QStringLiteral("chronyd does not answer: ") + process.readAll()));

        TSntpClient client;
        QSignalSpy measured(&client, &TSntpClient::Measured);
        client.SetServers({QStringLiteral("127.0.0.1:%1").arg(port)});
        client.Start();
        QVERIFY(measured.wait(5000));
        const TClockOffset o = client.Offset();
        qInfo("chronyd on 127.0.0.1:%d: offset %.6f s, error %.6f s", port, o.offset, o.error);
        QCOMPARE(o.server, QStringLiteral("127.0.0.1"));
        QVERIFY(o.error >= 0);
        // The true offset is zero, as both read one clock. The 5 ms on top of the error bound
        // leave room for a busy machine.
        QVERIFY2(std::fabs(o.offset) <= 0.005 + o.error, qPrintable(QString::number(o.offset, 'f', 6)));
        QCOMPARE(client.DroppedAnswers(), quint64(0));
#endif
    }

private:
#ifndef Q_OS_WIN
    // Asks until chronyd answers, or has ended.
    static bool WaitForAnswer(quint16 port, QProcess& process)
    {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress::LocalHost, 0))
            return false;
        // The values of the latest request, shared by the two lambdas. An answer to an older
        // request no longer matches and is judged as no echo; the next round asks again.
        uint64_t sent = 0;
        int64_t sentUsec = 0;
        bool good = false;
        connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
            while (socket.hasPendingDatagrams()) {
                const QByteArray data = socket.receiveDatagram().data();
                // Once good it stays good: a later answer is not even judged.
                good = good || Sntp::Judge(data, sent, sentUsec, NowUsec()).verdict == Sntp::Verdict::Good;
            }
        });
        QTimer ask;
        connect(&ask, &QTimer::timeout, &socket, [&] {
            sentUsec = NowUsec();
            sent = Sntp::ToNtp(sentUsec);
            socket.writeDatagram(Sntp::Request(sent), QHostAddress::LocalHost, port);
        });
        ask.start(200);
        // The wait ends early when chronyd exits, for example because its port was taken. The
        // second test of good turns that case into false, so the caller tries another port.
        return QTest::qWaitFor([&] { return good || process.state() == QProcess::NotRunning; }, 10000) &&
               good;
    }
#endif
};

// The sockets and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestSntp)
#include "tst_sntp.moc"
