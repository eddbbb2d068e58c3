#include "MonitorFormat.h"

#include "LineSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace Monitor {

const char* const MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

void LatenessHistogram::Observe(double seconds)
{
    if (!(seconds > 0)) // early, or not a number
        seconds = 0;
    size_t i = 0;
    while (i < Bounds.size() && seconds > Bounds[i])
        ++i;
    ++m_buckets[i];
    ++m_count;
    m_sum += seconds;
}

uint64_t LatenessHistogram::CumulativeCount(size_t i) const
{
    uint64_t n = 0;
    for (size_t k = 0; k <= i && k < m_buckets.size(); ++k)
        n += m_buckets[k];
    return n;
}

namespace {

// a standby's peer heard no longer ago than this still counts as feeding the clocks: past it the
// standby has taken over, or should have
constexpr double PeerHeardLimitSeconds = 2.0;

QByteArray Number(double v)
{
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

// A bucket bound as Prometheus' own clients write it: "0.0005", never "5e-04".
QByteArray Bound(double v)
{
    QByteArray text = QByteArray::number(v, 'f', 9);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray Number(uint64_t v)
{
    return QByteArray::number(static_cast<qulonglong>(v));
}

// A label value: backslash, double quote and line feed are escaped.
QByteArray LabelValue(const QString& text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Seconds since the epoch, as Prometheus takes times.
double EpochSeconds(const QDateTime& t)
{
    return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}

class Exposition
{
public:
    // The HELP and TYPE lines of one metric family.
    void Family(const char* name, const char* type, const char* help)
    {
        m_out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        m_out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    }
    void Sample(const QByteArray& name, const QByteArray& value) { m_out += name + ' ' + value + '\n'; }
    QByteArray Text() const { return m_out; }

private:
    QByteArray m_out;
};

QJsonValue Time(const QDateTime& t)
{
    if (!t.isValid())
        return QJsonValue::Null;
    // with the offset from UTC, so a script elsewhere reads the same moment
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonValue ErrorSeconds(long us)
{
    return us >= 0 ? QJsonValue(static_cast<double>(us) / 1e6) : QJsonValue(QJsonValue::Null);
}

QJsonValue Nullable(bool known, const QJsonValue& value)
{
    return known ? value : QJsonValue(QJsonValue::Null);
}

// "unknown" with no server configured or none answering yet; past or within the limit otherwise.
QString OffsetStateName(const Report& r)
{
    if (!r.timeServers || !r.offset.measured)
        return QStringLiteral("unknown");
    return ClockOffset::Past(r.offset, r.maxOffset) ? QStringLiteral("past limit")
                                                    : QStringLiteral("within limit");
}

QString Summary(const Report& r)
{
    return LineSummary::Line(r.linkStatusShown ? r.linkStatus : QString(),
                             r.clockRead ? r.clock.state : ClockSync::State::Unknown,
                             ClockOffset::ShortText(r.offset, r.maxOffset));
}

QJsonObject FailureObject(const Failure& f)
{
    return {{QStringLiteral("time"), Time(f.time)},
            {QStringLiteral("number"), f.number},
            {QStringLiteral("text"), f.text}};
}

} // namespace

QString ClockStateName(ClockSync::State state)
{
    switch (state) {
    case ClockSync::State::Synchronised:
        return QStringLiteral("synced");
    case ClockSync::State::Unsynchronised:
        return QStringLiteral("not synced");
    case ClockSync::State::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QByteArray Metrics(const Report& r)
{
    Exposition e;
    e.Family("corvaneclock_link_up", "gauge", "Whether the link to the clocks is up (1) or not (0).");
    e.Sample("corvaneclock_link_up", r.linkUp ? "1" : "0");

    e.Family("corvaneclock_link_connects_total", "counter", "Times the link to the clocks came up.");
    e.Sample("corvaneclock_link_connects_total", Number(r.connects));

    e.Family("corvaneclock_link_failures_total", "counter",
             "Link failures by error number (0: a failure without one, as written to Exception.log).");
    for (auto it = r.failures.cbegin(); it != r.failures.cend(); ++it)
        e.Sample("corvaneclock_link_failures_total{code=\"" + QByteArray::number(it.key()) + "\"}",
                 Number(it.value()));

    e.Family("corvaneclock_frames_sent_total", "counter",
             "Whole time frames sent: all ten characters of one second's frame written to the link.");
    e.Sample("corvaneclock_frames_sent_total", Number(r.framesSent));

    e.Family("corvaneclock_characters_sent_total", "counter", "Characters written to the link.");
    e.Sample("corvaneclock_characters_sent_total", Number(r.charactersSent));

    e.Family("corvaneclock_short_seconds_total", "counter",
             "Whole seconds with the link up that sent fewer whole frames than wanted (six).");
    e.Sample("corvaneclock_short_seconds_total", Number(r.shortSeconds));

    e.Family("corvaneclock_tick_lateness_seconds", "histogram",
             "How late the frame tick woke after the second boundary.");
    const LatenessHistogram& h = r.lateness;
    for (size_t i = 0; i < LatenessHistogram::Bounds.size(); ++i)
        e.Sample("corvaneclock_tick_lateness_seconds_bucket{le=\"" + Bound(LatenessHistogram::Bounds[i]) +
                     "\"}",
                 Number(h.CumulativeCount(i)));
    e.Sample("corvaneclock_tick_lateness_seconds_bucket{le=\"+Inf\"}", Number(h.Count()));
    e.Sample("corvaneclock_tick_lateness_seconds_sum", Number(h.Sum()));
    e.Sample("corvaneclock_tick_lateness_seconds_count", Number(h.Count()));

    // absent while the state is not known, so no query mistakes "unknown" for a value
    e.Family("corvaneclock_pc_clock_synced", "gauge",
             "Whether a time service keeps the PC clock synchronised (1) or not (0); absent when unknown.");
    if (r.clockRead && r.clock.state != ClockSync::State::Unknown)
        e.Sample("corvaneclock_pc_clock_synced", r.clock.state == ClockSync::State::Synchronised ? "1" : "0");
    e.Family("corvaneclock_pc_clock_max_error_seconds", "gauge",
             "The PC clock's maximum error as the system estimates it; absent when unknown.");
    if (r.clockRead && r.clock.state == ClockSync::State::Synchronised && r.clock.maxerrorUs >= 0)
        e.Sample("corvaneclock_pc_clock_max_error_seconds",
                 Number(static_cast<double>(r.clock.maxerrorUs) / 1e6));
    e.Family("corvaneclock_pc_clock_offset_seconds", "gauge",
             "The PC clock minus the plant's time servers, as measured (positive: the clocks run ahead); "
             "absent until measured.");
    if (r.offset.measured)
        e.Sample("corvaneclock_pc_clock_offset_seconds", Number(r.offset.offset));
    e.Family("corvaneclock_pc_clock_offset_error_seconds", "gauge",
             "The measured offset's error bound; absent until measured.");
    if (r.offset.measured)
        e.Sample("corvaneclock_pc_clock_offset_error_seconds", Number(r.offset.error));

    // a standby pair's families only where there is one
    if (r.standby.configured) {
        const Report::StandbyState& sb = r.standby;
        e.Family("corvaneclock_standby_holding", "gauge",
                 "Whether this PC of a standby pair holds the line and sends (1) or keeps off it (0).");
        e.Sample("corvaneclock_standby_holding", sb.role == QLatin1String("holding") ? "1" : "0");
        e.Family("corvaneclock_standby_peer_last_heard_seconds", "gauge",
                 "Seconds since the standby peer's last valid heartbeat; absent until one came.");
        if (sb.peerHeardSeconds >= 0)
            e.Sample("corvaneclock_standby_peer_last_heard_seconds", Number(sb.peerHeardSeconds));
        e.Family("corvaneclock_standby_takeovers_total", "counter", "Times this PC took the line.");
        e.Sample("corvaneclock_standby_takeovers_total", Number(sb.takeovers));
        e.Family(
            "corvaneclock_standby_rejected_packets_total", "counter",
            "Heartbeats dropped: not signed with the key (forged), or recorded and sent again (replayed).");
        e.Sample("corvaneclock_standby_rejected_packets_total{reason=\"forged\"}", Number(sb.forged));
        e.Sample("corvaneclock_standby_rejected_packets_total{reason=\"replayed\"}", Number(sb.replayed));
    }

    e.Family("corvaneclock_build_info", "gauge", "The program's version, as a label; always 1.");
    e.Sample("corvaneclock_build_info{version=\"" + LabelValue(r.version) + "\"}", "1");

    e.Family("process_start_time_seconds", "gauge", "Start time of the process since the epoch in seconds.");
    e.Sample("process_start_time_seconds", Number(EpochSeconds(r.started)));
    return e.Text();
}

QJsonObject JsonObject(const Report& r)
{
    QJsonObject failures;
    for (auto it = r.failures.cbegin(); it != r.failures.cend(); ++it)
        failures.insert(QString::number(it.key()), static_cast<double>(it.value()));
    QJsonObject link{
        {QStringLiteral("kind"), r.linkKind},
        {QStringLiteral("target"), r.linkTarget},
        {QStringLiteral("up"), r.linkUp},
        // before the first link event the window's caption is only the box's name
        {QStringLiteral("status"), LineSummary::LinkText(r.linkStatusShown ? r.linkStatus : QString())},
        {QStringLiteral("up_since"), r.linkUp ? Time(r.upSince) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("connects"), static_cast<double>(r.connects)},
        {QStringLiteral("failures"), failures},
    };

    QJsonArray recent;
    for (const Failure& f : r.recentFailures)
        recent.append(FailureObject(f));

    QJsonObject clock{
        {QStringLiteral("state"), ClockStateName(r.clockRead ? r.clock.state : ClockSync::State::Unknown)},
        {QStringLiteral("text"), ClockSync::ShortText(r.clock)},
        {QStringLiteral("detail"), ClockSync::Detail(r.clock)},
        {QStringLiteral("estimated_error_seconds"), ErrorSeconds(r.clock.esterrorUs)},
        {QStringLiteral("max_error_seconds"), ErrorSeconds(r.clock.maxerrorUs)},
        {QStringLiteral("offset_state"), OffsetStateName(r)},
        {QStringLiteral("offset_seconds"), Nullable(r.offset.measured, r.offset.offset)},
        {QStringLiteral("offset_error_seconds"), Nullable(r.offset.measured, r.offset.error)},
        {QStringLiteral("offset_server"), Nullable(r.offset.measured, r.offset.server)},
        {QStringLiteral("offset_disagreeing"),
         Nullable(!r.offset.disagreeing.isEmpty(), r.offset.disagreeing)},
        {QStringLiteral("offset_text"), ClockOffset::ShortText(r.offset, r.maxOffset)},
        {QStringLiteral("offset_limit_seconds"), r.maxOffset},
        {QStringLiteral("offset_alarm"), r.offsetAlarm},
    };

    QJsonObject o{
        {QStringLiteral("version"), r.version},
        {QStringLiteral("started"), Time(r.started)},
        {QStringLiteral("uptime_seconds"), static_cast<double>(r.started.msecsTo(r.now)) / 1000.0},
        // the same line the service manager shows as the program's status
        {QStringLiteral("summary"), Summary(r)},
        {QStringLiteral("link"), link},
        {QStringLiteral("last_failure"),
         r.recentFailures.isEmpty() ? QJsonValue(QJsonValue::Null) : FailureObject(r.recentFailures.last())},
        {QStringLiteral("recent_failures"), recent},
        {QStringLiteral("display"), r.display},
        {QStringLiteral("time_sent"),
         r.timeSent.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.timeSent)},
        {QStringLiteral("sent_at"), Time(r.sentAt)},
        {QStringLiteral("frames_last_second"),
         r.framesLastSecond >= 0 ? QJsonValue(r.framesLastSecond) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("frames_wanted"), r.framesWanted},
        {QStringLiteral("frames_sent"), static_cast<double>(r.framesSent)},
        {QStringLiteral("characters_sent"), static_cast<double>(r.charactersSent)},
        {QStringLiteral("short_seconds"), static_cast<double>(r.shortSeconds)},
        {QStringLiteral("pc_clock"), clock},
    };
    if (r.standby.configured) {
        const Report::StandbyState& sb = r.standby;
        const bool heard = sb.peerHeardSeconds >= 0;
        o.insert(QStringLiteral("standby"),
                 QJsonObject{
                     {QStringLiteral("role"), sb.role},
                     {QStringLiteral("reason"), sb.reason},
                     {QStringLiteral("peer"), sb.peer},
                     {QStringLiteral("peer_role"), Nullable(heard, sb.peerRole)},
                     {QStringLiteral("peer_last_heard_seconds"), Nullable(heard, sb.peerHeardSeconds)},
                     {QStringLiteral("peer_link_up"), Nullable(heard, sb.peerLinkUp)},
                     {QStringLiteral("peer_frames_last_second"), Nullable(heard, sb.peerFrames)},
                     {QStringLiteral("takeovers"), static_cast<double>(sb.takeovers)},
                     {QStringLiteral("forged_packets"), static_cast<double>(sb.forged)},
                     {QStringLiteral("replayed_packets"), static_cast<double>(sb.replayed)},
                 });
    } else {
        o.insert(QStringLiteral("standby"), QJsonValue(QJsonValue::Null));
    }
    return o;
}

QByteArray Json(const Report& r)
{
    return QJsonDocument(JsonObject(r)).toJson(QJsonDocument::Indented);
}

Health Judge(const Report& r)
{
    // the standby of a pair is healthy while its peer feeds the clocks: monitoring watches the pair
    if (r.standby.configured && r.standby.role != QLatin1String("holding")) {
        const Report::StandbyState& sb = r.standby;
        if (sb.peerHeardSeconds < 0)
            return {false, QStringLiteral("standby: %1 not heard yet").arg(sb.peer)};
        if (sb.peerHeardSeconds > PeerHeardLimitSeconds)
            return {false, QStringLiteral("standby: %1 not heard for %2 s")
                               .arg(sb.peer, QString::number(sb.peerHeardSeconds, 'f', 1))};
        if (sb.peerRole != QLatin1String("holding"))
            return {
                false,
                QStringLiteral("standby: %1 is %2, and this PC is %3").arg(sb.peer, sb.peerRole, sb.role)};
        if (!sb.peerLinkUp)
            return {false, QStringLiteral("standby: %1 holds the line, but its link is down").arg(sb.peer)};
        if (sb.peerFrames < sb.peerRounds)
            return {false,
                    QStringLiteral("standby: %1 holds the line, but its last second sent %2 of %3 whole "
                                   "frames")
                        .arg(sb.peer)
                        .arg(sb.peerFrames)
                        .arg(sb.peerRounds)};
        if (r.offsetAlarm)
            return {false, r.offsetAlarmText};
        return {true, QStringLiteral("ok: standby, %1 feeds the clocks").arg(sb.peer)};
    }
    if (!r.linkUp) {
        if (!r.linkStatusShown)
            return {false, QStringLiteral("link not up yet")};
        return {false, QStringLiteral("link down: %1").arg(r.linkStatus)};
    }
    if (r.framesLastSecond < 0)
        return {false, QStringLiteral("link up, no whole second sent yet")};
    if (r.framesLastSecond < r.framesWanted)
        return {false, QStringLiteral("link up, but the last whole second sent %1 of %2 whole frames")
                           .arg(r.framesLastSecond)
                           .arg(r.framesWanted)};
    // what the clocks show is as wrong as the PC clock
    if (r.offsetAlarm)
        return {false, r.offsetAlarmText};
    return {true, QStringLiteral("ok")};
}

QByteArray Page()
{
    // The words come from the JSON, made by the same functions as the window's; the colour of an
    // unsynchronised PC clock is the window's. Texts go in as text, never as markup.
    static const QByteArray page = QByteArrayLiteral(R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Corvane Clock</title>
<style>
body { font-family: "Liberation Sans", "DejaVu Sans", Arial, sans-serif; margin: 24px; background: #f0f0f0; color: #000; }
h1 { font-size: 20px; margin: 0 0 12px; }
h2 { font-size: 16px; margin: 20px 0 6px; }
#clock { display: flex; align-items: flex-start; gap: 24px; border: 1px solid #a0a0a0; padding: 12px 16px; background: #f0f0f0; max-width: 760px; }
#display { font-family: "Courier New", "Liberation Mono", "DejaVu Sans Mono", monospace; font-weight: bold; font-size: 96px; line-height: 1; white-space: nowrap; }
#pcclock { font-size: 16px; padding-top: 8px; }
#pcclock.unsynced { color: @UNSYNCED@; }
#link { font-size: 20px; margin: 12px 0 4px; }
#link b { font-weight: bold; }
.quiet { color: #505050; font-size: 14px; }
#failures { font-size: 14px; padding-left: 20px; }
#failures li { margin: 2px 0; }
body.gone #clock, body.gone #link { opacity: .4; }
#gone { color: @UNSYNCED@; font-weight: bold; }
</style>
</head>
<body>
<h1>Corvane Clock</h1>
<div id="clock"><div id="display">SYNC WAIT</div><div id="pcclock" title="">PC clock sync unknown</div></div>
<div id="link">Link: <b id="status">-</b> <span id="target" class="quiet"></span></div>
<div id="frames" class="quiet"></div>
<div id="gone"></div>
<h2>Last failures</h2>
<ol id="failures"><li class="quiet">none</li></ol>
<p id="program" class="quiet"></p>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
function set(id, text) { $(id).textContent = text; }
function show(s) {
  document.body.classList.remove("gone");
  set("gone", "");
  set("display", s.display);
  set("status", s.link.status);
  set("target", s.link.kind === "none" ? "" : "(" + s.link.kind + ": " + s.link.target + ")");
  const pc = $("pcclock");
  pc.textContent = s.pc_clock.text + (s.pc_clock.offset_text ? "; " + s.pc_clock.offset_text : "");
  pc.title = s.pc_clock.detail;
  pc.classList.toggle("unsynced", s.pc_clock.state === "not synced" || s.pc_clock.offset_state === "past limit");
  set("frames", (!s.link.up ? "nothing is sent while the link is down"
      : s.frames_last_second === null ? "no whole second sent since the link came up"
      : s.frames_last_second + " of " + s.frames_wanted + " whole frames in the last whole second") +
      "; " + s.frames_sent + " frames sent since start");
  const list = $("failures");
  list.replaceChildren();
  const recent = s.recent_failures.slice().reverse();
  for (const f of recent) {
    const li = document.createElement("li");
    li.textContent = f.time.replace("T", " ").replace(/(\.\d+)?(Z|[+-]\d\d:\d\d)$/, "") + "  " +
        (f.number ? "(" + f.number + ") " : "") + f.text;
    list.appendChild(li);
  }
  if (recent.length === 0) {
    const li = document.createElement("li");
    li.className = "quiet";
    li.textContent = "none";
    list.appendChild(li);
  }
  set("program", "version " + s.version + ", running for " + Math.floor(s.uptime_seconds) + " s");
  document.body.dataset.refreshed = String(Number(document.body.dataset.refreshed || 0) + 1);
}
async function refresh() {
  try {
    const answer = await fetch("/status.json", { cache: "no-store" });
    if (!answer.ok) throw new Error("HTTP " + answer.status);
    show(await answer.json());
  } catch (e) {
    document.body.classList.add("gone");
    set("gone", "No answer from the program (" + e.message + "); the figures above are the last ones read.");
  }
}
refresh();
setInterval(refresh, 1000);
</script>
</body>
</html>
)page");
    static const QByteArray filled = QByteArray(page).replace("@UNSYNCED@", ClockSync::UnsyncedColour);
    return filled;
}

} // namespace Monitor
