// The simulator's view of the line: frames out of the byte stream, the receiver's seconds, and the
// device server's side of the Telnet negotiation.
#include "FrameDecoder.h"
#include "LineMonitor.h"
#include "TelnetServerCodec.h"

#include <QtTest>

using namespace Sim;

namespace {

// Local wall-clock milliseconds of hh:mm:ss.ms on an arbitrary day.
double at(int h, int m, int s, double ms = 0)
{
    return 15000.0 * 86400000.0 + ((h * 60 + m) * 60 + s) * 1000.0 + ms;
}

// Feeds text one character per 13 ms tick from start; returns the time after the last one.
double pace(LineMonitor& mon, const std::string& text, double start)
{
    double t = start;
    for (char c : text) {
        mon.feed(std::string_view(&c, 1), t);
        t += 13;
    }
    return t;
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// One character at a time from each of two clients in turn, as two senders' paced rounds meet on a
// shared line: "a:X", "b:X", "a:1", ...
QStringList alternate(const QString& a, const QString& b)
{
    QStringList out;
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size())
            out << QStringLiteral("a:") + a.at(i);
        if (i < b.size())
            out << QStringLiteral("b:") + b.at(i);
    }
    return out;
}

QByteArray wire(const std::vector<TelnetCommand>& commands, bool outgoing)
{
    QByteArray out;
    for (const auto& c : commands)
        if (c.outgoing == outgoing)
            out.append(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()));
    return out;
}

} // namespace

class TestSimDecoder : public QObject
{
    Q_OBJECT
private slots:
    void decodesStream_data();
    void decodesStream();
    void keepsReceiveTimesOfSplitFrames();
    void lineEndingMidFrameCountsPartial();
    void countsCharactersMixedFromSeveralClients_data();
    void countsCharactersMixedFromSeveralClients();

    void pacedSecondReport();
    void carryOver_data();
    void carryOver();
    void frameAgainstLocalClock_data();
    void frameAgainstLocalClock();
    void silentSecondsAndLineState();
    void sharedLineCountsClientsAndCutsWhenTheLastLeaves();
    void intervalStats();

    void telnetOpeningAndProgramAnswers();
    void telnetRefusesUnaskedOptionsAndKeepsData();
    void telnetSubnegotiationsEndAndStayBounded_data();
    void telnetSubnegotiationsEndAndStayBounded();
};

void TestSimDecoder::decodesStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("cuts"); // read boundaries
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("invalid");
    QTest::addColumn<int>("partial");
    QTest::addColumn<int>("stray");
    QTest::addColumn<int>("pending");

    const QByteArray f = "X123456000";
    QTest::newRow("six whole frames back to back")
        << f.repeated(6) << QList<int>{} << QStringList(6, f) << 0 << 0 << 0 << 0;
    QTest::newRow("frame split across reads")
        << f << QList<int>{1, 5, 9} << QStringList{f} << 0 << 0 << 0 << 0;
    QTest::newRow("one character per read")
        << f + f << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}
        << QStringList{f, f} << 0 << 0 << 0 << 0;
    QTest::newRow("partial frame then resync on X")
        << QByteArray("X1234") + f << QList<int>{} << QStringList{f} << 0 << 1 << 0 << 0;
    QTest::newRow("round dropped after nine characters, then a later second's frame")
        << QByteArray("X12345600") + "X123459000" << QList<int>{} << QStringList{"X123459000"} << 0 << 1 << 0
        << 0;
    QTest::newRow("lone X before a frame")
        << QByteArray("XX") + f << QList<int>{} << QStringList{f} << 0 << 2 << 0 << 0;
    QTest::newRow("stray bytes before and between frames")
        << QByteArray("\r\n?") + f + "ab" + f << QList<int>{} << QStringList{f, f} << 0 << 0 << 5 << 0;
    QTest::newRow("letter inside a frame")
        << QByteArray("X12a456000") + f << QList<int>{} << QStringList{f} << 0 << 1 << 7 << 0;
    QTest::newRow("digit where 000 belongs")
        << QByteArray("X123456100") << QList<int>{} << QStringList{} << 0 << 1 << 3 << 0;
    QTest::newRow("invalid hour minute and second")
        << QByteArray("X245959000X236059000X235960000X235959000") << QList<int>{}
        << QStringList{"X245959000", "X236059000", "X235960000", "X235959000"} << 3 << 0 << 0 << 0;
    QTest::newRow("midnight is a valid time")
        << QByteArray("X000000000") << QList<int>{} << QStringList{"X000000000"} << 0 << 0 << 0 << 0;
    QTest::newRow("frame still in progress")
        << f + "X12" << QList<int>{11} << QStringList{f} << 0 << 0 << 0 << 3;
}

void TestSimDecoder::decodesStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, cuts);
    QFETCH(QStringList, frames);
    QFETCH(int, invalid);
    QFETCH(int, partial);
    QFETCH(int, stray);
    QFETCH(int, pending);

    FrameDecoder dec;
    DecodeResult r;
    int from = 0;
    cuts.append(static_cast<int>(stream.size()));
    for (int i = 0; i < cuts.size(); ++i) {
        dec.feed(std::string_view(stream.constData() + from, static_cast<std::size_t>(cuts[i] - from)),
                 i * 13.0, r);
        from = cuts[i];
    }
    QStringList got;
    int gotInvalid = 0;
    for (const auto& fr : r.frames) {
        got << QString::fromStdString(fr.text);
        gotInvalid += fr.validTime ? 0 : 1;
    }
    QCOMPARE(got, frames);
    QCOMPARE(gotInvalid, invalid);
    QCOMPARE(r.partial, partial);
    QCOMPARE(r.stray, stray);
    QCOMPARE(static_cast<int>(dec.pending()), pending);
}

void TestSimDecoder::keepsReceiveTimesOfSplitFrames()
{
    FrameDecoder dec;
    DecodeResult r;
    dec.feed("X1234", 100.0, r);
    dec.feed("56000", 140.5, r);
    QCOMPARE(r.frames.size(), std::size_t(1));
    const DecodedFrame& f = r.frames.front();
    QCOMPARE(f.firstMs, 100.0);
    QCOMPARE(f.lastMs, 140.5);
    // Characters that came in one read have no time between them; the gap sits between the reads.
    const std::vector<double> gaps{0, 0, 0, 0, 40.5, 0, 0, 0, 0};
    QCOMPARE(f.gapsMs, gaps);
    QCOMPARE(QString::fromStdString(f.displayText()), QStringLiteral("12:34:56"));
}

void TestSimDecoder::lineEndingMidFrameCountsPartial()
{
    FrameDecoder dec;
    DecodeResult r;
    dec.feed("X123456000X1234", 0, r);
    dec.finish(r);
    QCOMPARE(r.frames.size(), std::size_t(1));
    QCOMPARE(r.partial, 1);
    // A new line starts clean: the old characters do not complete a frame.
    dec.feed("56000", 10, r);
    QCOMPARE(r.frames.size(), std::size_t(1));
    QCOMPARE(r.stray, 5);
}

void TestSimDecoder::countsCharactersMixedFromSeveralClients_data()
{
    QTest::addColumn<QStringList>("reads"); // "a:X12": the characters of one read, from client a
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("mixedFrames");
    QTest::addColumn<int>("partial");
    QTest::addColumn<int>("stray");
    QTest::addColumn<int>("mixed");

    QTest::newRow("one client") << QStringList{"a:X123456000", "a:X12", "a:3457000"}
                                << QStringList{"X123456000", "X123457000"} << 0 << 0 << 0 << 0;
    QTest::newRow("whole frames taking turns")
        << QStringList{"a:X010203000", "b:X010204000", "a:X010205000"}
        << QStringList{"X010203000", "X010204000", "X010205000"} << 0 << 0 << 0 << 0;
    QTest::newRow("one whole frame spliced from two")
        << QStringList{"a:X12", "b:3456000"} << QStringList{"X123456000"} << 1 << 0 << 0 << 10;
    QTest::newRow("spliced into no time of day")
        << QStringList{"a:X2", "b:9", "a:5959000"} << QStringList{"X295959000"} << 1 << 0 << 0 << 10;
    QTest::newRow("spliced run cut short by the next X")
        << QStringList{"a:X12", "b:34", "a:X235959000"} << QStringList{"X235959000"} << 0 << 1 << 0 << 5;
    QTest::newRow("spliced run cut short by garbage")
        << QStringList{"a:X12", "b:34~"} << QStringList{} << 0 << 1 << 1 << 5;
    QTest::newRow("spliced run left open when the line ends")
        << QStringList{"a:X12", "b:34"} << QStringList{} << 0 << 1 << 0 << 5;
    QTest::newRow("one client's run cut short by the other's X")
        << QStringList{"a:X12", "b:X123456000"} << QStringList{"X123456000"} << 0 << 1 << 0 << 0;
    QTest::newRow("one client's run cut short by the other's garbage")
        << QStringList{"a:X12", "b:~"} << QStringList{} << 0 << 1 << 1 << 0;
    // a's lone X; b's X with six digits from both, cut by a's 4 where 000 begins; the rest is stray
    QTest::newRow("two senders' characters alternating")
        << alternate(QStringLiteral("X123456000"), QStringLiteral("X123456000")) << QStringList{} << 0 << 2
        << 12 << 7;
}

void TestSimDecoder::countsCharactersMixedFromSeveralClients()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, frames);
    QFETCH(int, mixedFrames);
    QFETCH(int, partial);
    QFETCH(int, stray);
    QFETCH(int, mixed);

    FrameDecoder dec;
    DecodeResult r;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        const QByteArray text = reads[i].mid(2).toLatin1();
        dec.feed(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), i * 13.0, r,
                 reads[i].at(0).toLatin1() - 'a' + 1);
    }
    dec.finish(r);
    QStringList got;
    int gotMixed = 0;
    for (const auto& f : r.frames) {
        got << QString::fromStdString(f.text);
        gotMixed += f.mixed ? 1 : 0;
    }
    QCOMPARE(got, frames);
    QCOMPARE(gotMixed, mixedFrames);
    QCOMPARE(r.partial, partial);
    QCOMPARE(r.stray, stray);
    QCOMPARE(r.mixed, mixed);
}

void TestSimDecoder::pacedSecondReport()
{
    LineMonitor mon(at(12, 34, 55, 500));
    mon.lineOpened(at(12, 34, 55, 600));
    pace(mon, repeat("X123456000", 6), at(12, 34, 56, 13));
    const auto reports = mon.advanceTo(at(12, 34, 57, 2));
    QCOMPARE(reports.size(), std::size_t(2));
    QCOMPARE(reports[0].frames, 0);
    QVERIFY(reports[0].connected);
    const SecondReport& r = reports[1];
    QCOMPARE(r.index, 1LL);
    QCOMPARE(r.localSecondOfDay(), (12 * 60 + 34) * 60 + 56);
    QCOMPARE(r.frames, 6);
    QCOMPARE(r.partial, 0);
    QCOMPARE(r.stray, 0);
    QCOMPARE(r.bytes, 60LL);
    QCOMPARE(r.firstFrame, std::string("X123456000"));
    QCOMPARE(*r.firstCharMs, 13.0);
    QCOMPARE(*r.shownTime, std::string("12:34:56"));
    QCOMPARE(*r.frameMinusLocalS, 0);
    QCOMPARE(r.intervals.n, 54);
    QCOMPARE(r.intervals.min, 13.0);
    QCOMPARE(r.intervals.median, 13.0);
    QCOMPARE(r.intervals.max, 13.0);
}

void TestSimDecoder::carryOver_data()
{
    QTest::addColumn<QString>("oldFrame");
    QTest::addColumn<QString>("newFrame");
    QTest::addColumn<int>("sentOfOld"); // characters of the sixth old frame sent before the boundary
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("frameMinusLocal");
    QTest::addColumn<QStringList>("times");

    // The clock cannot tell: the completed frame reads as the new second.
    QTest::newRow("within the minute, carried after the minute digits")
        << "X123456000"
        << "X123457000" << 5 << "12:34:57" << 0 << QStringList{"12:34:57"};
    // Old hour and minute with the new second: a whole frame with a wrong, but valid, time.
    QTest::newRow("across the minute, carried after the minute digits")
        << "X123459000"
        << "X123500000" << 5 << "12:34:00" << -60 << QStringList{"12:34:00", "12:35:00"};
    QTest::newRow("across the minute, carried inside the second digits")
        << "X123459000"
        << "X123500000" << 6 << "12:34:50" << -10 << QStringList{"12:34:50", "12:35:00"};
}

void TestSimDecoder::carryOver()
{
    QFETCH(QString, oldFrame);
    QFETCH(QString, newFrame);
    QFETCH(int, sentOfOld);
    QFETCH(QString, shown);
    QFETCH(int, frameMinusLocal);
    QFETCH(QStringList, times);

    // The sender's pacing is too slow for six frames: the second boundary falls inside the sixth, and
    // the next tick goes on at the same position in the new second's frame.
    const auto secOld = newFrame.mid(5, 2).toInt() == 0 ? at(12, 34, 59) : at(12, 34, 56);
    const double secNew = secOld + 1000;
    LineMonitor mon(secOld);
    mon.lineOpened(secOld);
    const std::string oldText = oldFrame.toStdString(), newText = newFrame.toStdString();
    double t =
        pace(mon, repeat(oldText, 5) + oldText.substr(0, static_cast<std::size_t>(sentOfOld)), secOld + 250);
    QVERIFY(t < secNew);
    t = pace(mon, newText.substr(static_cast<std::size_t>(sentOfOld)) + repeat(newText, 5), secNew + 10);
    const auto reports = mon.advanceTo(secNew + 1000);
    QCOMPARE(reports.size(), std::size_t(2));

    // The unfinished frame is not yet lost at the boundary ...
    QCOMPARE(reports[0].frames, 5);
    QCOMPARE(reports[0].partial, 0);
    // ... it completes as the new second's first frame, which began in the old second.
    const SecondReport& r = reports[1];
    QCOMPARE(r.frames, 6);
    QCOMPARE(r.partial, 0);
    QCOMPARE(r.invalid, 0);
    QVERIFY(*r.firstCharMs < 0);
    QCOMPARE(QString::fromStdString(*r.shownTime), shown);
    QCOMPARE(*r.frameMinusLocalS, frameMinusLocal);
    QStringList got;
    for (const auto& s : r.times)
        got << QString::fromStdString(s);
    QCOMPARE(got, times);
}

void TestSimDecoder::frameAgainstLocalClock_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<double>("arrival");
    QTest::addColumn<int>("expected");

    QTest::newRow("same second") << "X101010000" << at(10, 10, 10, 20) << 0;
    QTest::newRow("sender one second behind") << "X101009000" << at(10, 10, 10, 20) << -1;
    QTest::newRow("sender two seconds ahead") << "X101012000" << at(10, 10, 10, 20) << 2;
    QTest::newRow("behind across midnight") << "X235959000" << at(0, 0, 0, 20) << -1;
    QTest::newRow("ahead across midnight") << "X000000000" << at(23, 59, 59, 20) << 1;
}

void TestSimDecoder::frameAgainstLocalClock()
{
    QFETCH(QString, frame);
    QFETCH(double, arrival);
    QFETCH(int, expected);
    LineMonitor mon(arrival - 1);
    pace(mon, frame.toStdString(), arrival);
    const auto reports = mon.advanceTo(arrival + 1000);
    QVERIFY(!reports.empty());
    QCOMPARE(reports.front().frames, 1);
    QCOMPARE(*reports.front().frameMinusLocalS, expected);
}

void TestSimDecoder::silentSecondsAndLineState()
{
    LineMonitor mon(at(8, 0, 0, 900));
    mon.lineOpened(at(8, 0, 1, 0));
    mon.feed("X0800", at(8, 0, 1, 100));
    mon.lineClosed(at(8, 0, 1, 200)); // the line went away mid-frame
    auto reports = mon.advanceTo(at(8, 0, 4, 500));
    QCOMPARE(reports.size(), std::size_t(4));
    for (std::size_t i = 0; i < reports.size(); ++i)
        QCOMPARE(reports[i].index, static_cast<long long>(i));
    QVERIFY(!reports[0].connected);
    QCOMPARE(reports[1].partial, 1);
    QCOMPARE(reports[1].frames, 0);
    QVERIFY(!reports[1].shownTime);
    QVERIFY(!reports[1].firstCharMs);
    QVERIFY(reports[1].connected); // open for part of it
    QVERIFY(!reports[2].connected);
    QCOMPARE(reports[2].bytes, 0LL);
    // Nothing more until the next second has ended.
    QVERIFY(mon.advanceTo(at(8, 0, 4, 999)).empty());
    QCOMPARE(mon.totals().partial, 1LL);
}

// Several clients on one line: a console clock knows nothing of them, so a frame is cut short only once
// the last one has gone.
void TestSimDecoder::sharedLineCountsClientsAndCutsWhenTheLastLeaves()
{
    LineMonitor mon(at(9, 0, 0, 900));
    mon.lineOpened(at(9, 0, 1, 0));
    mon.lineOpened(at(9, 0, 1, 10));
    mon.feed("X09", at(9, 0, 1, 100), 1);
    mon.lineClosed(at(9, 0, 1, 150)); // 1 leaves, 2 goes on with the frame
    mon.feed("0002000", at(9, 0, 1, 200), 2);
    mon.feed("X09", at(9, 0, 2, 100), 2);
    mon.lineClosed(at(9, 0, 2, 150)); // the last one leaves mid-frame
    const auto reports = mon.advanceTo(at(9, 0, 4, 500));
    QCOMPARE(reports.size(), std::size_t(4));
    QCOMPARE(reports[0].clients, 0);
    QCOMPARE(reports[1].clients, 2);
    QCOMPARE(reports[1].frames, 1);
    QCOMPARE(reports[1].partial, 0);
    QCOMPARE(reports[1].mixed, 10);
    QCOMPARE(*reports[1].shownTime, std::string("09:00:02"));
    QCOMPARE(reports[2].clients, 1);
    QVERIFY(reports[2].connected);
    QCOMPARE(reports[2].partial, 1);
    QCOMPARE(reports[2].mixed, 0);
    QCOMPARE(reports[3].clients, 0);
    QVERIFY(!reports[3].connected);
    QCOMPARE(mon.totals().mixed, 10LL);
}

void TestSimDecoder::intervalStats()
{
    const IntervalStats odd = IntervalStats::of({13, 40, 12, 14, 13});
    QCOMPARE(odd.n, 5);
    QCOMPARE(odd.min, 12.0);
    QCOMPARE(odd.median, 13.0);
    QCOMPARE(odd.max, 40.0);
    QCOMPARE(odd.p99, 40.0);
    const IntervalStats even = IntervalStats::of({10, 20, 30, 40});
    QCOMPARE(even.median, 25.0);
    std::vector<double> hundred(100, 13.0);
    hundred[99] = 90;
    hundred[98] = 50;
    QCOMPARE(IntervalStats::of(hundred).p99, 50.0);
    QCOMPARE(IntervalStats::of({}).n, 0);
}

void TestSimDecoder::telnetOpeningAndProgramAnswers()
{
    TelnetServerCodec codec;
    const auto opening = codec.opening();
    QCOMPARE(wire(opening, true), bytes({255, 251, 1, 255, 251, 3, 255, 253, 0, 255, 253, 24, 255, 253, 31}));
    QCOMPARE(QString::fromStdString(opening[1].text), QStringLiteral("IAC WILL SUPPRESS-GO-AHEAD"));

    // A client that wants binary transmission and a terminal type, and nothing else; its answers come
    // split across reads, the frame right behind them.
    const QByteArray answers = bytes({255, 253, 1, 255, 253, 3, 255, 251, 0, 255, 251, 24, 255, 252, 31});
    std::string data;
    std::vector<TelnetCommand> commands;
    codec.feed(std::string_view(answers.constData(), 7), data, commands);
    codec.feed(std::string_view(answers.constData() + 7, static_cast<std::size_t>(answers.size() - 7)), data,
               commands);
    QStringList texts;
    for (const auto& c : commands)
        texts << QString::fromStdString((c.outgoing ? "out " : "in ") + c.text +
                                        (c.answer ? " (answer)" : ""));
    QCOMPARE(texts, (QStringList{"in IAC DO ECHO (answer)", "in IAC DO SUPPRESS-GO-AHEAD (answer)",
                                 "in IAC WILL BINARY (answer)", "in IAC WILL TERMINAL-TYPE (answer)",
                                 "out IAC SB TERMINAL-TYPE SEND IAC SE", "in IAC WONT NAWS (answer)"}));
    QCOMPARE(wire(commands, true), bytes({255, 250, 24, 1, 255, 240}));
    QCOMPARE(QString::fromStdString(commands[2].hex()), QStringLiteral("FF FB 00"));

    commands.clear();
    const QByteArray ttype = bytes({255, 250, 24, 0}) + "vt100" + bytes({255, 240}) + "X123456000";
    codec.feed(std::string_view(ttype.constData(), static_cast<std::size_t>(ttype.size())), data, commands);
    QCOMPARE(commands.size(), std::size_t(1));
    QCOMPARE(commands[0].terminalType, std::string("vt100"));
    QVERIFY(commands[0].answer);
    QCOMPARE(QString::fromStdString(commands[0].text),
             QStringLiteral("IAC SB TERMINAL-TYPE IS \"vt100\" IAC SE"));
    QCOMPARE(data, std::string("X123456000"));
}

void TestSimDecoder::telnetRefusesUnaskedOptionsAndKeepsData()
{
    TelnetServerCodec codec;
    codec.opening();
    std::string data;
    std::vector<TelnetCommand> commands;
    // A client opening negotiations of its own, a doubled IAC in the data and a bare CR sent as CR NUL.
    const QByteArray in =
        QByteArray("X1") + bytes({255, 253, 5, 255, 251, 33, 255, 255, 13, 0, 255, 241}) + "2";
    codec.feed(std::string_view(in.constData(), static_cast<std::size_t>(in.size())), data, commands);
    QCOMPARE(data, std::string("X1\xff\r2"));
    QStringList texts;
    for (const auto& c : commands)
        texts << QString::fromStdString((c.outgoing ? "out " : "in ") + c.text +
                                        (c.answer ? " (answer)" : ""));
    QCOMPARE(texts, (QStringList{"in IAC DO STATUS", "out IAC WONT STATUS", "in IAC WILL TOGGLE-FLOW-CONTROL",
                                 "out IAC DONT TOGGLE-FLOW-CONTROL", "in IAC NOP"}));
}

void TestSimDecoder::telnetSubnegotiationsEndAndStayBounded_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("closed by IAC SE, a doubled IAC logged as two bytes")
        << bytes({255, 250, 24, 0, 'A', 255, 255, 'B', 255, 240, 'X', '1'})
        << QStringList{"in FF FA 18 00 41 FF FF 42 FF F0: IAC SB TERMINAL-TYPE IS 65 255 66 IAC SE"}
        << QByteArray("X1");
    QTest::newRow("ended by another command, which is handled itself")
        << bytes({255, 250, 24, 0, 'v', 't', 255, 251, 1}) + "X123456000"
        << QStringList{"in FF FA 18 00 76 74: IAC SB TERMINAL-TYPE IS \"vt\" (unclosed)",
                       "in FF FB 01: IAC WILL ECHO", "out FF FE 01: IAC DONT ECHO"}
        << QByteArray("X123456000");
    QByteArray frames;
    for (int s = 0; s < 20; ++s)
        frames += QByteArray("X12345") + QByteArray::number(10 + s) + "000";
    const QByteArray unclosed = bytes({255, 250, 24}) + frames;
    QString cut = QStringLiteral("in %1: IAC SB TERMINAL-TYPE")
                      .arg(QString::fromLatin1(unclosed.left(3 + 64).toHex(' ').toUpper()));
    for (char c : frames.left(64))
        cut += QStringLiteral(" %1").arg(int(c));
    QTest::newRow("never closed: cut after its longest body, the frames after it are data")
        << unclosed << QStringList{cut + QStringLiteral(" (cut)")} << frames.mid(64);
}

void TestSimDecoder::telnetSubnegotiationsEndAndStayBounded()
{
    QFETCH(QByteArray, in);
    QFETCH(QStringList, log);
    QFETCH(QByteArray, data);
    for (const bool byteByByte : {false, true}) {
        TelnetServerCodec codec;
        codec.opening();
        std::string plain;
        std::vector<TelnetCommand> commands;
        if (byteByByte) {
            for (char c : in)
                codec.feed(std::string_view(&c, 1), plain, commands);
        } else {
            codec.feed(std::string_view(in.constData(), static_cast<std::size_t>(in.size())), plain,
                       commands);
        }
        QStringList texts;
        for (const auto& c : commands)
            texts << QString::fromStdString((c.outgoing ? "out " : "in ") + c.hex() + ": " + c.text);
        QCOMPARE(texts, log);
        QCOMPARE(QByteArray::fromStdString(plain), data);
    }
}

QTEST_GUILESS_MAIN(TestSimDecoder)
#include "tst_simdecoder.moc"
