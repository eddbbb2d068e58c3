/*
 * Turns the command line into a filled SimOptions, or into a text that says why the simulator does
 * not run. parseSimOptions declares the options, lets QCommandLineParser split the arguments,
 * answers help and version, and only then looks at values and at options that contradict each
 * other. Numbers pass through readNumber, which keeps the preset where an option is absent. The
 * steps build on one another: --telnet picks the default port before --port is read, and the
 * source is settled before the network options are checked against it. After an error the options
 * may be partly filled, so only a Run result makes them usable.
 */
#include "SimOptions.h"

#include <QCommandLineParser>

#include <cmath>
#include <limits>

namespace {

// The help text ahead of the option list. The raw literal ends at the first closing parenthesis
// directly followed by a double quote, so that pair must not occur inside the text. The JSON names
// listed here are keys that Simulator.cpp writes and SimOutput.cpp reads, so a renamed key has to
// change in all of them.
const char* const kDescription = R"(
Plays the other end of a Corvane Clock link: the serial device server and the console clock behind it.
It receives the time frames the clock program sends ("X", hour, minute, second as two digits each, "000",
sent as single characters about 13 ms apart, six times in each second), shows the time a console clock
would show, and says whether the frames arrive whole, paced and on time.

Where the frames come from (one of):
  network (default)  listens on --listen:--port like a device server; raw TCP (port 3001, the
                     "Lantronix MSS RAW" preset) or, with --telnet, Telnet (port 2001, the "Lantronix
                     MSS" preset; use --port 10001 for the "Telvoro" preset). One client at a time: a new
                     connection replaces the old one, which is closed at once (--kick-old says so
                     explicitly). With --max-connections N up to N clients share the line: what each
                     sends (Telnet decoded for each on its own) goes onto the one line in the order it
                     arrives, as a share-mode device server writes it, and the clock reads the merged
                     line; a connection beyond N is closed as soon as it is accepted and reported as
                     refused. --max-connections 1 keeps the line for the first client and refuses the
                     others. In Telnet mode each connection opens with
                     IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO BINARY, IAC DO TERMINAL-TYPE and
                     IAC DO NAWS, asks for the terminal type once the client agrees to send it, and
                     reports every answer in hex and decoded. The clock program should answer
                     DO ECHO, DO SUPPRESS-GO-AHEAD, WILL BINARY, WILL TERMINAL-TYPE, WONT NAWS and report
                     the terminal type "vt100".
  --serial PATH      reads a serial device, raw, 8 data bits, no parity, 2 stop bits, --baud (9600).
  --pty              makes a pseudo-terminal and prints "pty: PATH"; point the program's serial port
                     at PATH.

What it shows: a window with the clock's digits (when a display is there), or one line per second
(--headless), or one short line per second with what the clock shows and the whole frames of that
second, "12:34:56  frames 6" (--console; "  mixed N" follows when clients' characters were mixed), or
one JSON object per line (--json) for scripts. Without a window nothing of a display is needed. Each
second it counts whole frames, partial frames (cut short; decoding picks up again at the next "X"),
frames whose time is no valid time of day, stray bytes outside frames, and the characters of frames in
which several clients' characters met; the time of the second's first frame against this computer's
clock; when its first character came after this computer's second boundary; and the intervals between
the characters inside the frames (minimum, median, 99th percentile, maximum).

JSON lines, one compact object per line, named by its field type:
  listening   address, port, mode ("raw"/"telnet"), refusing, no_read, max_connections, kick_old
  pty         path
  serial      path, baud
  connect     conn, peer, epoch_ms
  telnet      conn, dir ("in"/"out"), hex, text, answer (in: answers one of ours),
              terminal_type (in: the reported terminal type)
  refused     peer, clients (already on the line), epoch_ms: a connection beyond --max-connections
  second      index, local, epoch_ms, connected, clients, bytes, frames, partial, invalid, stray, mixed,
              frame, time, times, frame_minus_local_s, first_char_ms, ici_n, ici_min_ms, ici_median_ms,
              ici_p99_ms, ici_max_ms (null where there is nothing to measure). A frame belongs to the
              second in which its last character arrived. frame: the first whole frame;
              first_char_ms: when its "X" arrived after this computer's second boundary (negative when
              it began in the second before); time: the first frame with a valid time, as hh:mm:ss;
              frame_minus_local_s: that time minus this second's local time; times: every valid time
              seen in the second (more than one means a frame was carried over into the next
              second); ici_*: intervals between the characters inside whole frames; connected: the
              line was open at some moment of the second; clients: the most clients on the line at one
              moment of the second (a serial line or pty counts as one); mixed: the characters of
              frames that hold characters from more than one client, all of a frame's characters when
              it does (a frame as the clock delimits it: an "X" through its tenth character, or a run
              cut short by the next "X" or a wrong character, which is not one of its own).
  disconnect  conn, reason, after_s, epoch_ms
  error       message
  exit        reason, bytes, frames, partial, invalid, stray, mixed, connects, refused, flood_bytes

Faults to show how the clock program recovers:
  --close-after S  drops every connection S seconds after it was made.
  --refuse         holds the port without listening: connects are refused (the program shows
                   "The attempt to connect was forcibly refused" and retries every 3.5 s).
  --no-read        accepts but never reads (at most one byte), with a small receive buffer, so the
                   sender's buffers fill up. On a serial line or pty: stops taking bytes off the line.
  --flood B        sends B bytes per second of garbage back to the program.
  --duration S     exits by itself after S seconds (exit code 0). SIGINT and SIGTERM exit cleanly too.

Exit codes: 0 after --duration, a signal or closing the window; 2 for bad options or a port or device
that cannot be opened.)";

// Reads one numeric option into out. An absent option counts as success and leaves out as it was,
// so the caller's preset serves as the default. The message is written only on failure: "--baud
// 20" with a minimum of 50 gives "--baud needs a number of at least 50, not "20"", and text that
// is no number gives the same kind of message.
bool readNumber(const QCommandLineParser& p, const QString& name, double min, double& out, QString* message)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    if (!ok || v < min) {
        *message = QStringLiteral("--%1 needs a number of at least %2, not \"%3\"")
                       .arg(name)
                       .arg(min)
                       .arg(p.value(name));
        return false;
    }
    // Reached only with an accepted value, so a rejected one leaves the caller's preset in place.
    out = v;
    return true;
}

} // namespace

// The message holds the help text after Help and the reason after Error; Run and Version do not
// touch it. The caller has to pass it in empty, because the port check below tells its own failure
// from readNumber's by whether a text is there.
ParseOutcome parseSimOptions(const QStringList& arguments, bool windowPossible, SimOptions& o,
                             QString* message)
{
    QCommandLineParser p;
    // The literal starts with a line break after its opening parenthesis, and trimmed() takes that
    // off so that the help does not show an extra blank line.
    p.setApplicationDescription(QString::fromUtf8(kDescription).trimmed());
    // With this mode "-port 3001" means the same as "--port 3001"; by default Qt would take the
    // single dash as a cluster of the one-letter options p, o, r and t.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // --help-all as the clock programs take it; the simulator has no more to show
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("help-all")},
                                  QStringLiteral("Shows this help."));
    p.addOption(help);
    p.addOptions({
        {QStringLiteral("version"), QStringLiteral("Shows the version.")},
        {QStringLiteral("listen"),
         QStringLiteral("Address to listen on (127.0.0.1; 0.0.0.0 for every interface)."),
         QStringLiteral("ADDR")},
        {QStringLiteral("port"), QStringLiteral("TCP port (3001 raw, 2001 Telnet; 0 takes any free port)."),
         QStringLiteral("N")},
        {QStringLiteral("telnet"), QStringLiteral("Speak Telnet like a device server on a Telnet port.")},
        {QStringLiteral("serial"), QStringLiteral("Read a serial device instead of listening."),
         QStringLiteral("PATH")},
        {QStringLiteral("pty"), QStringLiteral("Make a pseudo-terminal and read it; prints \"pty: PATH\".")},
        {QStringLiteral("baud"), QStringLiteral("Speed of --serial or --pty (9600)."), QStringLiteral("N")},
        {QStringLiteral("headless"), QStringLiteral("No window: one line per second on standard output.")},
        {QStringLiteral("console"),
         QStringLiteral("No window: what the clock shows and its whole frames, one line per second.")},
        {QStringLiteral("json"), QStringLiteral("No window: one JSON object per line on standard output.")},
        {QStringLiteral("close-after"), QStringLiteral("Drop each connection after S seconds."),
         QStringLiteral("S")},
        {QStringLiteral("refuse"),
         QStringLiteral("Hold the port without listening, so connects are refused.")},
        {QStringLiteral("no-read"), QStringLiteral("Accept, but never read what arrives.")},
        {QStringLiteral("max-connections"),
         QStringLiteral("Let up to N clients share the line; refuse the ones beyond."), QStringLiteral("N")},
        {QStringLiteral("kick-old"),
         QStringLiteral("A new client replaces the one on the line, as without options.")},
        {QStringLiteral("flood"), QStringLiteral("Send B bytes of garbage per second back."),
         QStringLiteral("B")},
        {QStringLiteral("duration"), QStringLiteral("Exit after S seconds."), QStringLiteral("S")},
    });
    // parse() only reports a problem, where process() would print it and end the program itself.
    // An unknown option or a missing value ends here, even when --help stands beside it.
    if (!p.parse(arguments)) {
        *message = p.errorText();
        return ParseOutcome::Error;
    }
    // Help and version come before the checks of values and combinations, so "--help --serial A
    // --pty" still shows the help instead of complaining.
    if (p.isSet(help)) {
        // No application object yet, so the parser cannot know the program's name.
        *message =
            p.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("corvaneclock-sim"));
        return ParseOutcome::Help;
    }
    if (p.isSet(QStringLiteral("version")))
        return ParseOutcome::Version;
    // No option takes its value from a bare word, so a leftover one is most likely a mistyped
    // option or a value without its name. Only the first is named in the message.
    if (!p.positionalArguments().isEmpty()) {
        *message = QStringLiteral("unexpected argument \"%1\"").arg(p.positionalArguments().first());
        return ParseOutcome::Error;
    }

    o.telnet = p.isSet(QStringLiteral("telnet"));
    // The preset depends on --telnet and has to be in place before --port is read: "--telnet"
    // alone gives 2001, "--telnet --port 10001" gives 10001.
    o.port = o.telnet ? 2001 : 3001;
    if (p.isSet(QStringLiteral("serial")) && p.isSet(QStringLiteral("pty"))) {
        *message = QStringLiteral("--serial and --pty exclude each other");
        return ParseOutcome::Error;
    }
    if (p.isSet(QStringLiteral("serial"))) {
        o.source = SimOptions::Source::Serial;
        o.serialPath = p.value(QStringLiteral("serial"));
    } else if (p.isSet(QStringLiteral("pty"))) {
        o.source = SimOptions::Source::Pty;
    }
    // The source starts as Tcp in SimOptions and changes only through the two options above, so
    // anything else here means a serial device or a pseudo-terminal.
    const bool tty = o.source != SimOptions::Source::Tcp;
    // These options act on a listening port or on single clients, which a tty does not have. They
    // are refused rather than ignored, so that a test script does not believe in a fault that
    // never happens. The message names the first match in the order of this list: "--pty --telnet
    // --port 5" complains about --port.
    for (const char* netOnly :
         {"listen", "port", "telnet", "refuse", "close-after", "max-connections", "kick-old"}) {
        if (tty && p.isSet(QString::fromLatin1(netOnly))) {
            *message = QStringLiteral("--%1 is for the network mode, not --serial or --pty")
                           .arg(QLatin1String(netOnly));
            return ParseOutcome::Error;
        }
    }
    // Taken as plain text here. Whether it is an IP address shows only when Simulator::startTcp
    // tries to use it.
    if (p.isSet(QStringLiteral("listen")))
        o.listen = p.value(QStringLiteral("listen"));
    // Doubles, because readNumber works on doubles. They start with the defaults, so an option
    // that was not given passes through the conversion back to int unchanged.
    double port = o.port, baud = o.baud, flood = 0;
    // The checks run from left to right and stop at the first failure, so the message belongs to
    // the first bad option in this order, whatever the order on the command line.
    if (!readNumber(p, QStringLiteral("port"), 0, port, message) || port > 65535 ||
        !readNumber(p, QStringLiteral("baud"), 50, baud, message) ||
        !readNumber(p, QStringLiteral("flood"), 0, flood, message) ||
        !readNumber(p, QStringLiteral("close-after"), 0, o.closeAfterS, message) ||
        !readNumber(p, QStringLiteral("duration"), 0, o.durationS, message)) {
        // An empty message means that readNumber was content and the upper limit failed: "--port
        // 70000" is a number of at least 0 but greater than 65535, so its text is added here.
        if (message->isEmpty())
            *message = QStringLiteral("--port must lie between 0 and 65535");
        return ParseOutcome::Error;
    }
    double maxConnections = o.maxConnections;
    if (!readNumber(p, QStringLiteral("max-connections"), 1, maxConnections, message))
        return ParseOutcome::Error;
    // readNumber knows only a lower limit. A value of 2.5 differs from its floor of 2 and is
    // refused, and the second test keeps the conversion to int below within range; an infinite
    // value fails there too.
    if (maxConnections != std::floor(maxConnections) || maxConnections > std::numeric_limits<int>::max()) {
        *message = QStringLiteral("--max-connections needs a whole number of at least 1, not \"%1\"")
                       .arg(p.value(QStringLiteral("max-connections")));
        return ParseOutcome::Error;
    }
    o.maxConnections = static_cast<int>(maxConnections);
    // Without options a new client replaces the old one; a limit asked for refuses the ones beyond it.
    o.kickOld = p.isSet(QStringLiteral("kick-old")) || !p.isSet(QStringLiteral("max-connections"));
    // The limit of 1 goes together with --kick-old, as both leave one client on the line. With 3
    // clients allowed it would be unclear which one a newcomer replaces, so that pair is refused.
    if (p.isSet(QStringLiteral("kick-old")) && o.maxConnections > 1) {
        *message = QStringLiteral("--kick-old and --max-connections exclude each other");
        return ParseOutcome::Error;
    }
    o.port = static_cast<int>(port);
    o.baud = static_cast<int>(baud);
    o.floodBytesPerSecond = static_cast<int>(flood);
    o.refuse = p.isSet(QStringLiteral("refuse"));
    o.noRead = p.isSet(QStringLiteral("no-read"));
    // The port is held but no connection comes about, so options that act on a connection would do
    // nothing. The first three are judged by their values, so "--close-after 0", which means
    // never, passes; the last two are judged by being given at all, because their defaults are not
    // zero.
    if (o.refuse && (o.noRead || o.floodBytesPerSecond > 0 || o.closeAfterS > 0 ||
                     p.isSet(QStringLiteral("max-connections")) || p.isSet(QStringLiteral("kick-old")))) {
        *message = QStringLiteral("--refuse accepts no connection, so --no-read, --flood, --close-after, "
                                  "--max-connections and --kick-old do not apply");
        return ParseOutcome::Error;
    }
    if (p.isSet(QStringLiteral("console")) && p.isSet(QStringLiteral("json"))) {
        *message = QStringLiteral("--console and --json exclude each other");
        return ParseOutcome::Error;
    }
    // The more specific format wins: --json or --console together with --headless is accepted and
    // decides the output. Without a display the window falls back to the text lines, the same as
    // --headless.
    if (p.isSet(QStringLiteral("json")))
        o.output = SimOptions::Output::Json;
    else if (p.isSet(QStringLiteral("console")))
        o.output = SimOptions::Output::Console;
    else if (p.isSet(QStringLiteral("headless")) || !windowPossible)
        o.output = SimOptions::Output::Text;
    else
        o.output = SimOptions::Output::Window;
    return ParseOutcome::Run;
}
