// The monitoring server's answers as made from a report, and the listening address as written.
#include "ListenAddress.h"
#include "MonitorFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// The zone is a fixed offset of one hour, so the expected texts and the epoch second don't depend
// on the time zone of the machine that runs the test.
const QDateTime Started(QDate(2026, 12, 15), QTime(9, 30, 0), Qt::OffsetFromUTC, 3600);

// The base of every other report here: two seconds after the start, with no connection made and
// clockRead left alone. "Status" is the status box's own name, not a link state, and the tests
// check that it is not passed on as one.
Monitor::Report FreshStart()
{
    Monitor::Report r;
    r.version = QStringLiteral("1.4.0");
    r.started = Started;
    r.now = Started.addSecs(2);
    r.linkKind = QStringLiteral("none");
    r.linkStatus = QStringLiteral("Status");
    r.display = QStringLiteral("SYNC WAIT");
    return r;
}

// Up for a while, after failures of both kinds, on a synchronised PC clock.
Monitor::Report Running()
{
    Monitor::Report r = FreshStart();
    // Quotes and a backslash in the version make the metrics escape a label value. A plain version
    // would pass without any escaping.
    r.version = QStringLiteral("1.4.0 \"lab\\build\"");
    r.now = Started.addSecs(3600);
    r.linkKind = QStringLiteral("network");
    r.linkTarget = QStringLiteral("10.0.0.5:3001, raw TCP");
    r.linkStatus = QStringLiteral("Connect");
    r.linkStatusShown = true;
    r.linkUp = true;
    // The link has been up for 3000 of the 3600 seconds. At 6 frames a second that makes the 18000
    // frames below, and at 10 characters a frame the 180000 characters.
    r.upSince = Started.addSecs(600);
    r.connects = 3;
    // Failure number to count, seven failures in all. Number 0 is a real entry here and must
    // appear in the metrics like the Winsock numbers.
    r.failures = {{0, 1}, {10060, 2}, {10061, 4}};
    // In order of time, the newest at the end. The JSON test expects last_failure to be the second
    // entry, the one with number 0.
    r.recentFailures = {
        {Started.addSecs(100), 10061, QStringLiteral("The attempt to connect was forcibly refused")},
        {Started.addSecs(500), 0, QStringLiteral("Failed to put entire block")}};
    r.display = QStringLiteral("10:29:59");
    r.timeSent = QStringLiteral("10:29:59");
    r.sentAt = Started.addSecs(3599);
    r.framesSent = 18000;
    r.charactersSent = 180000;
    r.shortSeconds = 2;
    r.framesLastSecond = 6;
    // Chosen to spread over the buckets: one up to 0.00025, two more up to 0.0005, one more up to
    // 0.005, and 0.7 beyond the last bound of 0.5, so that only the +Inf bucket counts it.
    for (double late : {0.0002, 0.0003, 0.0004, 0.0031, 0.7})
        r.lateness.Observe(late);
    r.clockRead = true;
    r.clock.state = ClockSync::State::Synchronised;
    // The reading is in microseconds and the answers are in seconds: 120 becomes 0.00012 and 45000
    // becomes 0.045.
    r.clock.esterrorUs = 120;
    r.clock.maxerrorUs = 45000;
    return r;
}

Monitor::Report NotSynced()
{
    Monitor::Report r = Running();
    // The reading is replaced whole, so the error figures from Running() don't stay behind in a
    // state where they must not be reported.
    r.clock = ClockSync::Reading();
    r.clock.state = ClockSync::State::Unsynchronised;
    return r;
}

// Measured against the plant's time servers: 0.75 s behind, past the limit two measurements in a row.
Monitor::Report Behind()
{
    // The sign of the offset is the PC's side: -0.75 is told as "0.75 s behind". The alarm and its
    // text are set by hand as well, because the answers take them from the report and don't work
    // them out from the offset.
    Monitor::Report r = Running();
    r.timeServers = true;
    r.offset.measured = true;
    r.offset.offset = -0.75;
    r.offset.error = 0.0125;
    r.offset.server = QStringLiteral("ntp1");
    r.offset.disagreeing = QStringLiteral("ntp3");
    r.offset.answering = 3;
    r.offsetAlarm = true;
    r.offsetAlarmText = QStringLiteral("PC clock 0.75 s behind ntp1, past the limit of 0.3 s");
    return r;
}

// The standby of a pair, its link closed, while its peer holds the line and sends whole frames.
Monitor::Report StandingBy()
{
    // Starts from a running link and takes it down, so the connect counts and the synchronised
    // clock remain. The value -1 in framesLastSecond means that no whole second has been sent,
    // which is different from a second with 0 frames.
    Monitor::Report r = Running();
    r.linkUp = false;
    r.linkStatus = QStringLiteral("Standby: clock-a:4700 feeds the clocks");
    r.framesLastSecond = -1;
    // A reference, so the lines below fill the report that is returned and not a copy of its
    // standby part.
    Monitor::Report::StandbyState& s = r.standby;
    s.configured = true;
    s.role = QStringLiteral("standby");
    s.reason = QStringLiteral("the peer holds the line");
    s.peer = QStringLiteral("clock-a:4700");
    s.peerRole = QStringLiteral("holding");
    s.peerHeardSeconds = 0.08;
    s.peerLinkUp = true;
    s.peerFrames = 6;
    s.peerRounds = 6;
    s.takeovers = 2;
    s.forged = 5;
    s.replayed = 1;
    return r;
}

// Text that ends in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b" and
// "". Only that last piece is dropped. An empty line elsewhere stays in the list and fails the
// family check in exposition().
QByteArrayList Lines(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Needed to carry whole reports in a column of the test tables. It must stand outside the unnamed
// namespace, because the macro specialises a Qt template at global scope.
Q_DECLARE_METATYPE(Monitor::Report)

class TestMonitorFormat : public QObject
{
    Q_OBJECT

private slots:
    void latenessFallsIntoCumulativeBuckets()
    {
        Monitor::LatenessHistogram h;
        // Three values fall at or under the first bound of 0.00025: -0.004, 0 and 0.00025 itself.
        // 0.00026 is just past it and shows first at index 1, and 0.002 is in by index 3.
        for (double late : {-0.004, 0.0, 0.00025, 0.00026, 0.002, 0.5, 0.9})
            h.Observe(late);
        QCOMPARE(h.Count(), 7u);
        QCOMPARE(h.CumulativeCount(0), 3u); // the early tick counts as on time, the bound is inclusive
        QCOMPARE(h.CumulativeCount(1), 4u);
        QCOMPARE(h.CumulativeCount(3), 5u);
        // The last bound takes in 0.5 but not 0.9. The index one past the bounds is the +Inf
        // bucket, which must equal Count().
        QCOMPARE(h.CumulativeCount(Monitor::LatenessHistogram::Bounds.size() - 1), 6u);
        QCOMPARE(h.CumulativeCount(Monitor::LatenessHistogram::Bounds.size()), 7u);
        // The early tick adds 0 to the sum, not -0.004, in line with its bucket. QCOMPARE compares
        // doubles with a tolerance, so the order of the additions doesn't matter.
        QCOMPARE(h.Sum(), 0.00025 + 0.00026 + 0.002 + 0.5 + 0.9);
    }

    void exposition_data()
    {
        // "present" holds whole lines that must match exactly. "absent" holds beginnings of sample
        // lines, ending in a space or a brace where one metric is meant, so that a longer name
        // with the same start is not caught.
        QTest::addColumn<Monitor::Report>("report");
        QTest::addColumn<QByteArrayList>("present");
        QTest::addColumn<QByteArrayList>("absent");
        // A counter that has not moved is still written, as 0, while a clock value that was never
        // read is left out. 1797323400 is 09:30 at one hour ahead of UTC, so 08:30 UTC.
        QTest::newRow("fresh start, PC clock not read yet")
            << FreshStart()
            << QByteArrayList{"corvaneclock_link_up 0",
                              "corvaneclock_link_connects_total 0",
                              "corvaneclock_tick_lateness_seconds_bucket{le=\"+Inf\"} 0",
                              "corvaneclock_tick_lateness_seconds_count 0",
                              "corvaneclock_build_info{version=\"1.4.0\"} 1",
                              "process_start_time_seconds 1797323400"}
            << QByteArrayList{"corvaneclock_pc_clock_synced ", "corvaneclock_pc_clock_max_error_seconds ",
                              "corvaneclock_link_failures_total{", "corvaneclock_pc_clock_offset_seconds ",
                              "corvaneclock_pc_clock_offset_error_seconds "};
        // The buckets are cumulative, so the five ticks give 1, 3, 4, 4 and 5. The version carries
        // two layers of escaping, one for C++ and one for the label, and reads \"lab\\build\" in
        // the output.
        QTest::newRow("running after failures, PC clock synced")
            << Running()
            << QByteArrayList{"corvaneclock_link_up 1",
                              "corvaneclock_link_connects_total 3",
                              "corvaneclock_link_failures_total{code=\"0\"} 1",
                              "corvaneclock_link_failures_total{code=\"10060\"} 2",
                              "corvaneclock_link_failures_total{code=\"10061\"} 4",
                              "corvaneclock_frames_sent_total 18000",
                              "corvaneclock_characters_sent_total 180000",
                              "corvaneclock_short_seconds_total 2",
                              "corvaneclock_tick_lateness_seconds_bucket{le=\"0.00025\"} 1",
                              "corvaneclock_tick_lateness_seconds_bucket{le=\"0.0005\"} 3",
                              "corvaneclock_tick_lateness_seconds_bucket{le=\"0.005\"} 4",
                              "corvaneclock_tick_lateness_seconds_bucket{le=\"0.5\"} 4",
                              "corvaneclock_tick_lateness_seconds_bucket{le=\"+Inf\"} 5",
                              "corvaneclock_tick_lateness_seconds_count 5",
                              "corvaneclock_pc_clock_synced 1",
                              "corvaneclock_pc_clock_max_error_seconds 0.045",
                              "corvaneclock_build_info{version=\"1.4.0 \\\"lab\\\\build\\\"\"} 1"}
            << QByteArrayList{};
        // A clock known to be unsynchronised is written as 0, unlike one that was not read, which
        // has no sample. Its maximum error is not known and stays out.
        QTest::newRow("PC clock not synced")
            << NotSynced() << QByteArrayList{"corvaneclock_pc_clock_synced 0"}
            << QByteArrayList{"corvaneclock_pc_clock_max_error_seconds "};
        // The prefix without a metric's full name covers every standby sample: a line fed by one
        // PC must write none of them.
        QTest::newRow("PC clock measured against the time servers")
            << Behind()
            << QByteArrayList{"corvaneclock_pc_clock_offset_seconds -0.75",
                              "corvaneclock_pc_clock_offset_error_seconds 0.0125"}
            << QByteArrayList{"corvaneclock_standby_"};
        QTest::newRow("the standby of a pair")
            << StandingBy()
            << QByteArrayList{"corvaneclock_link_up 0",
                              "corvaneclock_standby_holding 0",
                              "corvaneclock_standby_peer_last_heard_seconds 0.08",
                              "corvaneclock_standby_takeovers_total 2",
                              "corvaneclock_standby_rejected_packets_total{reason=\"forged\"} 5",
                              "corvaneclock_standby_rejected_packets_total{reason=\"replayed\"} 1"}
            << QByteArrayList{};
        // Only the role and the heard time differ from the standby above. The -1 for a peer never
        // heard must leave the sample out, since a negative age would look like a measurement to
        // whoever reads the metrics.
        Monitor::Report lone = StandingBy();
        lone.standby.role = QStringLiteral("holding");
        lone.standby.peerHeardSeconds = -1;
        QTest::newRow("the sender of a pair whose peer was never heard")
            << lone << QByteArrayList{"corvaneclock_standby_holding 1"}
            << QByteArrayList{"corvaneclock_standby_peer_last_heard_seconds "};
    }
    // Every family has its HELP and TYPE lines before its samples; samples are there or absent as the
    // state says.
    void exposition()
    {
        QFETCH(Monitor::Report, report);
        QFETCH(QByteArrayList, present);
        QFETCH(QByteArrayList, absent);
        const QByteArray text = Monitor::Metrics(report);
        const QByteArrayList lines = Lines(text);
        // Whole lines are compared, so a wrong value fails as well as a missing metric.
        for (const QByteArray& line : present)
            QVERIFY2(lines.contains(line), line.constData());
        for (const QByteArray& start : absent)
            for (const QByteArray& line : lines)
                QVERIFY2(!line.startsWith(start), line.constData());

        // Walks the text once and remembers the family of the last HELP line, against which the
        // samples that follow are checked.
        QByteArray family;
        int families = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            if (line.startsWith("# HELP ")) {
                // The name starts at index 7, right after "# HELP ", and runs to the next space.
                family = line.mid(7, line.indexOf(' ', 7) - 7);
                QVERIFY(i + 1 < lines.size());
                QVERIFY2(lines[i + 1].startsWith("# TYPE " + family + ' '), lines[i + 1].constData());
                ++families;
                // Steps over the TYPE line just checked, which would otherwise be taken for a
                // sample and fail.
                ++i;
                continue;
            }
            // Only the start has to match, because the samples of a histogram add _bucket, _sum
            // and _count to the family's name. A sample ahead of the first HELP line fails on the
            // empty family.
            QVERIFY2(!family.isEmpty() && line.startsWith(family), line.constData());
        }
        // The number of families doesn't depend on which samples exist: a family without a sample
        // keeps its HELP and TYPE lines. A pair adds four: holding, last heard, takeovers and
        // rejected packets, the last with one sample for each reason.
        QCOMPARE(families, report.standby.configured ? 17 : 13);
        QVERIFY(QByteArray(Monitor::MetricsContentType).startsWith("text/plain; version=0.0.4"));
    }

    // The same rows as exposition(), so each state added there is also put before promtool.
    void promtoolAcceptsTheExposition_data() { exposition_data(); }
    void promtoolAcceptsTheExposition()
    {
        QFETCH(Monitor::Report, report);
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian package prometheus)");
        QProcess p;
        // promtool's complaints may come on either channel. Merged, they all land in the text that
        // is checked and shown on failure.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(p.waitForStarted(10000));
        p.write(Monitor::Metrics(report));
        // Ends promtool's standard input. Without it promtool would wait for more and the test
        // would run into the timeout below.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        const QByteArray said = p.readAll();
        // The exit code alone is not enough: any remark that promtool prints fails the test too.
        QVERIFY2(p.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    void health_data()
    {
        QTest::addColumn<Monitor::Report>("report");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("line");
        // One report is changed step by step, and each row keeps a copy of it as it was at that
        // point. A change carries over to the rows below until r is built anew, so moving a row
        // can change what it tests.
        Monitor::Report r = FreshStart();
        QTest::newRow("link not up yet") << r << false << "link not up yet";
        // Once a status has been shown, it is quoted after "link down:". Before that the verdict
        // is only that the link is not up yet.
        r.linkStatusShown = true;
        r.linkStatus = QStringLiteral("The attempt to connect was forcibly refused");
        QTest::newRow("link down with an error")
            << r << false << "link down: The attempt to connect was forcibly refused";
        r = Running();
        // A link that is up is not healthy yet: -1 says that no whole second has been sent, and
        // the line must not call it a short one.
        r.framesLastSecond = -1;
        QTest::newRow("link up, no whole second yet") << r << false << "link up, no whole second sent yet";
        r.framesLastSecond = 4;
        QTest::newRow("link up, short second")
            << r << false << "link up, but the last whole second sent 4 of 6 whole frames";
        r.framesLastSecond = 6;
        QTest::newRow("link up, whole second") << r << true << "ok";
        // The last second is measured against what the report wants, not against a fixed 6: 3 of 3
        // is healthy where 4 of 6 was not.
        r.framesWanted = 3;
        r.framesLastSecond = 3;
        QTest::newRow("fewer rounds wanted (pacing controls)") << r << true << "ok";
        r = Behind();
        QTest::newRow("PC clock past the limit, two in a row")
            << r << false << "PC clock 0.75 s behind ntp1, past the limit of 0.3 s";
        // The offset is still -0.75, past the limit. The verdict goes by the alarm flag alone.
        r.offsetAlarm = false;
        QTest::newRow("PC clock past the limit once: no alarm yet") << r << true << "ok";
        r = Behind();
        // Both faults are present here, and the link is the one reported.
        r.linkUp = false;
        r.linkStatus = QStringLiteral("Disconnect");
        QTest::newRow("link down says more than the PC clock") << r << false << "link down: Disconnect";

        // the standby of a pair is as healthy as the peer that feeds the clocks
        r = StandingBy();
        QTest::newRow("standby, the peer sends whole frames")
            << r << true << "ok: standby, clock-a:4700 feeds the clocks";
        // The standby's own framesLastSecond is -1 in all these rows and doesn't count against it.
        // The peer's figure is judged in its place.
        r.standby.peerFrames = 4;
        QTest::newRow("standby, the peer's last second short")
            << r << false
            << "standby: clock-a:4700 holds the line, but its last second sent 4 of 6 whole frames";
        // Built anew so that the peer's 4 frames don't carry over and the closed link is the only
        // fault.
        r = StandingBy();
        r.standby.peerLinkUp = false;
        QTest::newRow("standby, the peer's link down")
            << r << false << "standby: clock-a:4700 holds the line, but its link is down";
        r = StandingBy();
        // The peer's frames and link still look good, but they are old news after 2.5 s of
        // silence, so the silence decides. The 0.08 s of the healthy row passes.
        r.standby.peerHeardSeconds = 2.5;
        QTest::newRow("standby, the peer not heard lately")
            << r << false << "standby: clock-a:4700 not heard for 2.5 s";
        // Never heard has a wording of its own, so that -1 is not printed as a number of seconds.
        r.standby.peerHeardSeconds = -1;
        r.standby.role = QStringLiteral("listening");
        QTest::newRow("listening, the peer never heard")
            << r << false << "standby: clock-a:4700 not heard yet";
        r = StandingBy();
        // The peer is heard and its link is up, yet neither PC holds the line, so nobody feeds the
        // clocks and the verdict is bad.
        r.standby.role = QStringLiteral("listening");
        r.standby.peerRole = QStringLiteral("listening");
        QTest::newRow("both listening")
            << r << false << "standby: clock-a:4700 is listening, and this PC is listening";
        r = StandingBy();
        // Its own clock alarm outweighs a healthy peer, in the same words as on a PC that sends.
        r.offsetAlarm = true;
        r.offsetAlarmText = QStringLiteral("PC clock 0.75 s behind ntp1, past the limit of 0.3 s");
        QTest::newRow("standby with its own PC clock off: it could not take over right")
            << r << false << "PC clock 0.75 s behind ntp1, past the limit of 0.3 s";
        r = StandingBy();
        // Only the role changes, and with it whose link is judged: the peer's good figures no
        // longer help, and this PC's link is down. The status text is passed on as it stands in
        // the report.
        r.standby.role = QStringLiteral("holding");
        QTest::newRow("holding: judged by its own link")
            << r << false << "link down: Standby: clock-a:4700 feeds the clocks";
    }
    void health()
    {
        QFETCH(Monitor::Report, report);
        QFETCH(bool, ok);
        QFETCH(QString, line);
        const Monitor::Health h = Monitor::Judge(report);
        QCOMPARE(h.ok, ok);
        QCOMPARE(h.line, line);
    }

    // "standby" is null for a line of one PC, and tells the pair's roles for a pair
    void jsonTellsTheStandbyPair()
    {
        // value() returns Undefined for a missing key, which is not equal to Null. The key must
        // therefore be there even for a single PC.
        QCOMPARE(QJsonDocument::fromJson(Monitor::Json(Running())).object().value(QStringLiteral("standby")),
                 QJsonValue(QJsonValue::Null));
        const QJsonObject s = QJsonDocument::fromJson(Monitor::Json(StandingBy()))
                                  .object()
                                  .value(QStringLiteral("standby"))
                                  .toObject();
        QCOMPARE(s.value(QStringLiteral("role")).toString(), QStringLiteral("standby"));
        QCOMPARE(s.value(QStringLiteral("peer")).toString(), QStringLiteral("clock-a:4700"));
        QCOMPARE(s.value(QStringLiteral("peer_role")).toString(), QStringLiteral("holding"));
        QCOMPARE(s.value(QStringLiteral("peer_last_heard_seconds")).toDouble(), 0.08);
        QCOMPARE(s.value(QStringLiteral("peer_frames_last_second")).toInt(), 6);
        QCOMPARE(s.value(QStringLiteral("takeovers")).toInt(), 2);
        QCOMPARE(s.value(QStringLiteral("forged_packets")).toInt(), 5);
        QCOMPARE(s.value(QStringLiteral("replayed_packets")).toInt(), 1);
        Monitor::Report never = StandingBy();
        // The report still says that the peer is "holding", but a role from a peer that was never
        // heard must not be passed on, so both fields are null.
        never.standby.peerHeardSeconds = -1;
        const QJsonObject n = QJsonDocument::fromJson(Monitor::Json(never))
                                  .object()
                                  .value(QStringLiteral("standby"))
                                  .toObject();
        QVERIFY(n.value(QStringLiteral("peer_last_heard_seconds")).isNull());
        QVERIFY(n.value(QStringLiteral("peer_role")).isNull());
    }

    void jsonForScripts()
    {
        QJsonParseError error;
        const QJsonObject running = QJsonDocument::fromJson(Monitor::Json(Running()), &error).object();
        // Comes before the values are looked at: text that doesn't parse gives an empty object,
        // and each check below would then fail without telling why.
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject link = running.value(QStringLiteral("link")).toObject();
        QCOMPARE(link.value(QStringLiteral("status")).toString(), QStringLiteral("Connect"));
        QCOMPARE(link.value(QStringLiteral("up")).toBool(), true);
        // Only the beginning is checked here. jsonTellsTheMeasuredOffset() compares a whole
        // summary.
        QVERIFY(running.value(QStringLiteral("summary"))
                    .toString()
                    .startsWith(QStringLiteral("Link: Connect; PC clock ")));
        // 600 s after the start at 09:30 is 09:40, written with milliseconds and the report's own
        // offset from UTC, not converted to the zone of the machine.
        QCOMPARE(link.value(QStringLiteral("up_since")).toString(),
                 QStringLiteral("2026-12-15T09:40:00.000+01:00"));
        QCOMPARE(link.value(QStringLiteral("failures")).toObject().value(QStringLiteral("10061")).toInt(), 4);
        const QJsonObject last = running.value(QStringLiteral("last_failure")).toObject();
        // toInt() also gives 0 for a missing value, so it takes the text in the next line to prove
        // that the right failure was found.
        QCOMPARE(last.value(QStringLiteral("number")).toInt(), 0);
        QCOMPARE(last.value(QStringLiteral("text")).toString(), QStringLiteral("Failed to put entire block"));
        QCOMPARE(running.value(QStringLiteral("recent_failures")).toArray().size(), 2);
        QCOMPARE(running.value(QStringLiteral("time_sent")).toString(), QStringLiteral("10:29:59"));
        QCOMPARE(running.value(QStringLiteral("frames_last_second")).toInt(), 6);
        QCOMPARE(running.value(QStringLiteral("uptime_seconds")).toDouble(), 3600.0);
        const QJsonObject clock = running.value(QStringLiteral("pc_clock")).toObject();
        QCOMPARE(clock.value(QStringLiteral("state")).toString(), QStringLiteral("synced"));
        QCOMPARE(clock.value(QStringLiteral("text")).toString(), QStringLiteral("PC clock synced"));
        QCOMPARE(clock.value(QStringLiteral("estimated_error_seconds")).toDouble(), 0.00012);

        // what is not known is null, never a made-up value
        const QJsonObject fresh = QJsonDocument::fromJson(Monitor::Json(FreshStart())).object();
        // isNull() is false for a missing key, so these checks also require each field to be
        // present, and a script can rely on the same keys in every state.
        QVERIFY(fresh.value(QStringLiteral("link")).toObject().value(QStringLiteral("up_since")).isNull());
        QVERIFY(fresh.value(QStringLiteral("last_failure")).isNull());
        QVERIFY(fresh.value(QStringLiteral("time_sent")).isNull());
        QVERIFY(fresh.value(QStringLiteral("frames_last_second")).isNull());
        // before the first link event the status box shows only its own name, which is no status
        QCOMPARE(fresh.value(QStringLiteral("link")).toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("not connected yet"));
        // The clock was not read in this report. "Unknown" must stay apart from "NOT synced"
        // further down, which is a reading with a bad result.
        const QJsonObject unknown = fresh.value(QStringLiteral("pc_clock")).toObject();
        QCOMPARE(unknown.value(QStringLiteral("text")).toString(), QStringLiteral("PC clock sync unknown"));
        QVERIFY(unknown.value(QStringLiteral("max_error_seconds")).isNull());
        const QJsonObject unsynced = QJsonDocument::fromJson(Monitor::Json(NotSynced()))
                                         .object()
                                         .value(QStringLiteral("pc_clock"))
                                         .toObject();
        QCOMPARE(unsynced.value(QStringLiteral("state")).toString(), QStringLiteral("not synced"));
        QCOMPARE(unsynced.value(QStringLiteral("text")).toString(), QStringLiteral("PC clock NOT synced"));
    }

    // The measured offset: a number with its error and server once measured, null and "unknown" before
    // (or with no server configured); the summary says it as the service manager shows it.
    void jsonTellsTheMeasuredOffset()
    {
        const QJsonObject behind = QJsonDocument::fromJson(Monitor::Json(Behind())).object();
        const QJsonObject clock = behind.value(QStringLiteral("pc_clock")).toObject();
        // The state and the alarm are separate fields, and this report has both. The text gives
        // the amount without its sign and says "behind" in its place.
        QCOMPARE(clock.value(QStringLiteral("offset_state")).toString(), QStringLiteral("past limit"));
        QCOMPARE(clock.value(QStringLiteral("offset_seconds")).toDouble(), -0.75);
        QCOMPARE(clock.value(QStringLiteral("offset_error_seconds")).toDouble(), 0.0125);
        QCOMPARE(clock.value(QStringLiteral("offset_server")).toString(), QStringLiteral("ntp1"));
        QCOMPARE(clock.value(QStringLiteral("offset_disagreeing")).toString(), QStringLiteral("ntp3"));
        QCOMPARE(clock.value(QStringLiteral("offset_text")).toString(),
                 QStringLiteral("PC clock 0.75 s behind ntp1"));
        // Nothing in the reports built here sets a limit, so this is the value that applies
        // without a setting.
        QCOMPARE(clock.value(QStringLiteral("offset_limit_seconds")).toDouble(), 0.3);
        QVERIFY(clock.value(QStringLiteral("offset_alarm")).toBool());
        // Three parts in a fixed order: link, synchronisation, offset. The clock can be synced by
        // the system's account and still be behind the time servers, so the summary has to tell
        // both.
        QCOMPARE(behind.value(QStringLiteral("summary")).toString(),
                 QStringLiteral("Link: Connect; PC clock synced; PC clock 0.75 s behind ntp1"));

        // Kept in a variable because it is used again below with time servers configured.
        Monitor::Report none = Running();
        const QJsonObject unknown = QJsonDocument::fromJson(Monitor::Json(none))
                                        .object()
                                        .value(QStringLiteral("pc_clock"))
                                        .toObject();
        QCOMPARE(unknown.value(QStringLiteral("offset_state")).toString(), QStringLiteral("unknown"));
        QVERIFY(unknown.value(QStringLiteral("offset_seconds")).isNull());
        QVERIFY(unknown.value(QStringLiteral("offset_server")).isNull());
        QVERIFY(!unknown.value(QStringLiteral("offset_alarm")).toBool());
        // Having servers is not yet a measurement: the state stays "unknown" until one has been
        // made.
        none.timeServers = true; // configured, none answering yet
        QCOMPARE(QJsonDocument::fromJson(Monitor::Json(none))
                     .object()
                     .value(QStringLiteral("pc_clock"))
                     .toObject()
                     .value(QStringLiteral("offset_state"))
                     .toString(),
                 QStringLiteral("unknown"));
    }

    // The page carries everything it needs and colours an unsynchronised clock as the window does.
    void pageIsSelfContained()
    {
        const QByteArray page = Monitor::Page();
        QVERIFY(page.startsWith("<!DOCTYPE html>"));
        // Ways in which a page can load or point to something else. The page has to work on a
        // network that reaches nothing but this server, so even a link within the page would fail
        // here.
        for (const char* outside : {"http:", "https:", "src=", "href=", "@import", "url("})
            QVERIFY2(!page.contains(outside), outside);
        // The colour comes from the constant in ClockSync, so the page fails here if its own copy
        // drifts from it. The text before it is made a QByteArray first, because + doesn't join
        // two plain character pointers.
        QVERIFY(page.contains(QByteArray("#pcclock.unsynced { color: ") + ClockSync::UnsyncedColour + ";"));
        // A path without a host, so the page asks whichever address and port it was loaded from.
        QVERIFY(page.contains("fetch(\"/status.json\""));
        // Text set through innerHTML is parsed as markup, and a status or version may hold any
        // characters.
        QVERIFY(!page.contains("innerHTML"));
    }

    void listenAddress_data()
    {
        // The second column is the address as Text() writes it back, in one normal form, not a
        // repeat of the input.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address"); // empty: refused
        QTest::newRow("IPv4 loopback") << "127.0.0.1:8470"
                                       << "127.0.0.1:8470";
        // With no address given, only this PC can reach the server. Listening on every interface
        // has to be written out, as in the row for it below.
        QTest::newRow("a port alone is the loopback") << "8470"
                                                      << "127.0.0.1:8470";
        QTest::newRow("colon and port") << ":8470"
                                        << "127.0.0.1:8470";
        // The name is accepted in any mix of capitals and turned into the IPv4 loopback address.
        QTest::newRow("localhost") << "LocalHost:8470"
                                   << "127.0.0.1:8470";
        QTest::newRow("every interface, written out") << "0.0.0.0:8470"
                                                      << "0.0.0.0:8470";
        // Spaces around the text are ignored, as they easily slip into a setting.
        QTest::newRow("one interface") << " 192.168.10.7:9100 "
                                       << "192.168.10.7:9100";
        QTest::newRow("IPv6 loopback") << "[::1]:8470"
                                       << "[::1]:8470";
        // Port 0 is accepted, since it asks the system for a free port when the socket is bound.
        QTest::newRow("system's choice of port") << "127.0.0.1:0"
                                                 << "127.0.0.1:0";
        // Apart from localhost, names are refused and not looked up.
        QTest::newRow("host name") << "clockpc.example:8470"
                                   << "";
        // Without brackets the text is also a complete IPv6 address, so it can't be told where the
        // address ends and the port begins.
        QTest::newRow("IPv6 without brackets") << "::1:8470"
                                               << "";
        QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:8470"
                                          << "";
        // One past 65535, the largest port. Cut to 16 bits it would turn into port 0 and be
        // accepted.
        QTest::newRow("port too large") << "127.0.0.1:65536"
                                        << "";
        QTest::newRow("port missing") << "127.0.0.1:"
                                      << "";
        // Service names are not translated, although this one has a well-known port.
        QTest::newRow("port a name") << "127.0.0.1:http"
                                     << "";
        QTest::newRow("negative port") << "127.0.0.1:-1"
                                       << "";
        QTest::newRow("nothing after the bracket") << "[::1]8470"
                                                   << "";
    }
    void listenAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        const Monitor::ListenAddress a = Monitor::ParseListenAddress(text);
        QCOMPARE(a.ok(), !address.isEmpty());
        // An accepted text must come out in the normal form. A refused one must be quoted in the
        // problem, without the spaces around it, so that the user sees which setting is meant.
        if (a.ok())
            QCOMPARE(a.Text(), address);
        else
            QVERIFY2(a.problem.contains(text.trimmed()), qPrintable(a.problem));
    }
};

QTEST_GUILESS_MAIN(TestMonitorFormat)
#include "tst_monitorformat.moc"
