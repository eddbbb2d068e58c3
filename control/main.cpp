// corvaneclockctl: sees and steers a running clock line (corvaneclockd, or the window program feeding
// its line) through its control channel.
#include "ConsoleOutput.h"
#include "ControlClient.h"
#include "ControlProtocol.h"
#include "ServiceSetup.h"
#include "StderrLine.h"
#include "SystemDirs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString Program = QStringLiteral("corvaneclockctl");

// Exit codes: a refused or invalid request, a command line that is not understood, and no program
// running where it was looked for (as systemctl status says of a unit that does not run).
constexpr int RefusedCode = 1;
constexpr int UsageCode = 2;
// Also the code when a watch that had begun gets no further status.
constexpr int NothingRunsCode = 3;

// For each endpoint tried, not for the search as a whole.
constexpr int ConnectMs = 3000;
// Bounds the wait for an answer and, in a watch, for each next line. A status is due every second,
// so a watch ends after 15 s of silence.
constexpr int AnswerMs = 15000;

// One place to look for a running line. The messages put place after "on", so it has to read as a
// noun phrase there.
struct Target
{
    QString endpoint;
    QString place; // where, for a line that says nothing runs there
};

// Hands the code back so that main can report and leave in one return statement. The text goes to
// standard error, apart from the answers on standard output.
int Fail(int code, const QString& text)
{
    StderrLine::Write(Program + QStringLiteral(": ") + text);
    return code;
}

void Out(const QString& text)
{
    ConsoleOutput::Write(ConsoleOutput::Stream::Output, text + QLatin1Char('\n'));
}

Target FolderTarget(const QString& dir)
{
    return {Control::FolderEndpoint(dir),
            QStringLiteral("the data directory ") + QDir::toNativeSeparators(dir)};
}

// Where to look when neither a folder nor a line is named: the service first, then this user's own.
QList<Target> DefaultTargets()
{
    // The order matters: main talks to the first endpoint that accepts and looks no further. With
    // a system unit and a user's own program both running, the system unit is the one shown or
    // changed.
    QList<Target> targets;
    // run by a unit (its ExecReload): that unit's own line
    if (const QString own = Control::RuntimeEndpoint(); !own.isEmpty())
        targets << Target{own, QStringLiteral("the runtime directory ") + QFileInfo(own).path()};
#ifdef Q_OS_WIN
    if (const QString service = ServiceSetup::ServiceFolder(); !service.isEmpty())
        targets << FolderTarget(service);
#else
    // Added whether or not the unit is installed; a missing socket comes back from Connect as
    // NothingRuns, and the search goes on.
    targets << Target{Control::SystemUnitEndpoint(), QStringLiteral("the system unit corvaneclock")};
    if (const QString user = Control::UserUnitEndpoint(); !user.isEmpty())
        targets << Target{user, QStringLiteral("the user unit corvaneclock")};
#endif
    const QString appData = SystemDirsPlatform::SpecialFolderPath(TSystemDirectories::FolderAppData, nullptr);
    if (!appData.isEmpty())
        targets << FolderTarget(QDir(appData).filePath(QStringLiteral("CorvaneClock")));
    return targets;
}

// A key that is absent and one that is null both give "-", so a line of the status can be printed
// without the value.
QString Number(const QJsonValue& v)
{
    return v.isNull() || v.isUndefined() ? QStringLiteral("-") : QString::number(v.toDouble());
}

// Cuts fractions of a second and shows days only from 24 hours on: 3725 gives 01:02:05, and 93784
// gives 1 d 02:03:04.
QString Duration(double seconds)
{
    const qint64 s = static_cast<qint64>(seconds);
    const qint64 days = s / 86400;
    const QString hms = QStringLiteral("%1:%2:%3")
                            .arg((s / 3600) % 24, 2, 10, QLatin1Char('0'))
                            .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QStringLiteral("%1 d %2").arg(days).arg(hms) : hms;
}

// The status in lines for a person.
void PrintStatus(const QJsonObject& s)
{
    // Qt gives an empty object or string for a missing key, so a status that lacks parts prints
    // with gaps instead of failing.
    const QJsonObject link = s.value(QStringLiteral("link")).toObject();
    const QJsonObject clock = s.value(QStringLiteral("pc_clock")).toObject();
    // One arg call with several strings fills all the markers in a single pass. Chained calls
    // would also replace a "%2" that happened to stand in a text sent by the program.
    Out(QStringLiteral("Corvane Clock %1, process %2, up %3")
            .arg(s.value(QStringLiteral("version")).toString(), Number(s.value(QStringLiteral("process_id"))),
                 Duration(s.value(QStringLiteral("uptime_seconds")).toDouble())));
    Out(QStringLiteral("settings:     ") + s.value(QStringLiteral("settings_file")).toString());
    Out(QStringLiteral("link:         %1 (%2 %3), %4 connects")
            .arg(link.value(QStringLiteral("status")).toString(),
                 link.value(QStringLiteral("kind")).toString(),
                 link.value(QStringLiteral("target")).toString(),
                 Number(link.value(QStringLiteral("connects")))));
    // A string only once a time has been sent; anything else, null or absent, reads as "none yet".
    const QJsonValue sent = s.value(QStringLiteral("time_sent"));
    Out(QStringLiteral("time sent:    %1, %2 of %3 whole frames in the last second")
            .arg(sent.isString() ? sent.toString() : QStringLiteral("none yet"),
                 Number(s.value(QStringLiteral("frames_last_second"))),
                 Number(s.value(QStringLiteral("frames_wanted")))));
    Out(QStringLiteral("PC clock:     ") + clock.value(QStringLiteral("text")).toString());
    // measured against the time servers, with how far it may be off
    if (const QString offset = clock.value(QStringLiteral("offset_text")).toString(); !offset.isEmpty())
        Out(QStringLiteral("measured:     %1 (within %2 s; limit %3 s)")
                .arg(offset, QString::number(clock.value(QStringLiteral("offset_error_seconds")).toDouble()),
                     QString::number(clock.value(QStringLiteral("offset_limit_seconds")).toDouble())));
    // a standby pair: which of the two sends, and when the peer was last heard
    if (const QJsonObject standby = s.value(QStringLiteral("standby")).toObject(); !standby.isEmpty()) {
        // A number here means that the peer has been heard, and only then is its role shown: 0.42
        // prints as "(heard 0.4 s ago)" after the role. Otherwise both give way to "not heard".
        const QJsonValue heard = standby.value(QStringLiteral("peer_last_heard_seconds"));
        Out(QStringLiteral("standby:      %1, peer %2 %3, %4 takeovers")
                .arg(standby.value(QStringLiteral("role")).toString(),
                     standby.value(QStringLiteral("peer")).toString(),
                     heard.isDouble() ? QStringLiteral("%1 (heard %2 s ago)")
                                            .arg(standby.value(QStringLiteral("peer_role")).toString(),
                                                 QString::number(heard.toDouble(), 'f', 1))
                                      : QStringLiteral("not heard"),
                     Number(standby.value(QStringLiteral("takeovers")))));
    }
    // Absent or empty while there is no failure to tell, and the line is then left out.
    const QJsonObject failure = s.value(QStringLiteral("last_failure")).toObject();
    if (!failure.isEmpty())
        Out(QStringLiteral("last failure: %1 %2")
                .arg(failure.value(QStringLiteral("time")).toString(),
                     failure.value(QStringLiteral("text")).toString()));
}

// One line a second while watching.
void PrintWatchLine(const QJsonObject& s)
{
    // Dashes take the place of the time until there is one, so each line keeps the same parts in
    // the same order.
    const QJsonValue sent = s.value(QStringLiteral("time_sent"));
    Out(QStringLiteral("%1  %2  %3/%4 whole frames  %5")
            .arg(sent.isString() ? sent.toString() : QStringLiteral("--:--:--"),
                 s.value(QStringLiteral("summary")).toString(),
                 Number(s.value(QStringLiteral("frames_last_second"))),
                 Number(s.value(QStringLiteral("frames_wanted"))),
                 s.value(QStringLiteral("link")).toObject().value(QStringLiteral("target")).toString()));
}

// The compact form holds no line breaks, so each answer takes exactly one line and a watch can be
// read line by line.
void PrintJson(const QJsonObject& o)
{
    Out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(Program);
    // CORVANE_VERSION has to be defined as a string literal, since QStringLiteral builds its text
    // at compile time.
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows and changes the running Corvane Clock line: corvaneclockd, or the window program while it "
        "feeds the clocks itself.\n\nCommands:\n"
        "  status            the line's state: link, time sent, whole frames, PC clock and its measured\n"
        "                    offset, last failure\n"
        "  watch             one status line a second, until ended\n"
        "  get               the settings a set changes ([Data] and [Time] of the settings file)\n"
        "  set KEY=VALUE...  change them (Mode, Port, Baud, IP, Socket, Raw, Servers, MaxOffset): checked,\n"
        "                    written to the line's settings file and applied at once\n"
        "  reload            read the settings file again and apply it\n\n"
        "Exit codes: 0 done, 1 refused or failed, 2 not understood, 3 no program runs there."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data-dir"),
                      QStringLiteral("The line that runs on the data directory <dir>."),
                      QStringLiteral("dir")});
    parser.addOption(
        {QStringLiteral("instance"),
         QStringLiteral("The clock line <name> of the systemd template unit corvaneclock@<name>."),
         QStringLiteral("name")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the program's answers as JSON lines.")});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("status, watch, get, set or reload."));
    // parse and not process: process would print its own message and exit by itself, past Fail and
    // UsageCode. The price is that help and version have to be handled here.
    if (!parser.parse(app.arguments()))
        return Fail(UsageCode, parser.errorText());
    // Comes before the check for a command, so that --help and --version work alone.
    if (parser.isSet(QStringLiteral("help"))) {
        // Written directly and not through Out, because helpText already ends its last line.
        ConsoleOutput::Write(ConsoleOutput::Stream::Output, parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        Out(Program + QLatin1Char(' ') + QStringLiteral(CORVANE_VERSION));
        return 0;
    }
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return Fail(UsageCode, QStringLiteral("no command given (status, watch, get, set or reload)"));
    const QString command = args.constFirst();
    const bool json = parser.isSet(QStringLiteral("json"));

    // The command and its settings are checked before any connection is made, so a mistyped line
    // gives code 2 whether or not a program runs.
    QJsonObject fields;
    if (command == QLatin1String("set")) {
        QJsonObject settings;
        for (const QString& pair : args.mid(1)) {
            // Split at the first sign, so the value may hold more of them: "Socket=a=b" sets
            // Socket to "a=b".
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            // Refuses a missing sign (-1) and an empty key (0). "Port=" passes, with an empty
            // value.
            if (eq <= 0)
                return Fail(UsageCode, QStringLiteral("'%1' is not KEY=VALUE").arg(pair));
            const QString key = Control::SettableKey(pair.left(eq));
            if (key.isEmpty())
                return Fail(UsageCode,
                            QStringLiteral("%1 is no setting set may change (%2)")
                                .arg(pair.left(eq), Control::SettableKeys().join(QStringLiteral(", "))));
            // Values go out as strings, numbers too. As key has the list's spelling, "Port=1
            // port=2" leaves a single entry with the last value, 2.
            settings.insert(key, pair.mid(eq + 1));
        }
        // A bare "set" ends here, because the loop above had nothing to go through.
        if (settings.isEmpty())
            return Fail(UsageCode, QStringLiteral("set needs KEY=VALUE (%1)")
                                       .arg(Control::SettableKeys().join(QStringLiteral(", "))));
        fields.insert(QStringLiteral("settings"), settings);
    } else if (command == QLatin1String("status") || command == QLatin1String("watch") ||
               command == QLatin1String("get") || command == QLatin1String("reload")) {
        // Extra words are refused and not ignored, so "get Port" does not quietly print all the
        // settings.
        if (args.size() > 1)
            return Fail(UsageCode, QStringLiteral("%1 takes no arguments").arg(command));
    } else {
        return Fail(UsageCode,
                    QStringLiteral("unknown command '%1' (status, watch, get, set or reload)").arg(command));
    }

    QList<Target> targets;
    const bool dataDirGiven = parser.isSet(QStringLiteral("data-dir"));
    const bool instanceGiven = parser.isSet(QStringLiteral("instance"));
    if (dataDirGiven && instanceGiven)
        return Fail(UsageCode, QStringLiteral("--data-dir and --instance exclude each other"));
    if (dataDirGiven) {
        const QString dir = parser.value(QStringLiteral("data-dir"));
        // Without this an empty value, as from an unset shell variable, would become the current
        // directory, since QDir takes an empty path as ".".
        if (dir.isEmpty())
            return Fail(UsageCode, QStringLiteral("the data directory given with --data-dir is empty"));
        // Resolved against the current directory, so a message that nothing runs there names the
        // full path.
        targets << FolderTarget(QDir(dir).absolutePath());
    } else if (instanceGiven) {
#ifdef Q_OS_WIN
        return Fail(UsageCode,
                    QStringLiteral("--instance names a line of the systemd template unit; on Windows "
                                   "name its folder with --data-dir"));
#else
        const QString name = parser.value(QStringLiteral("instance"));
        // The name becomes part of one folder name under /run: a slash would point to a different
        // folder, and an empty name would mean the plain unit corvaneclock.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return Fail(UsageCode, QStringLiteral("'%1' is no name of a clock line").arg(name));
        targets << Target{Control::SystemUnitEndpoint(name),
                          QStringLiteral("the clock line %1 (corvaneclock@%1)").arg(name)};
#endif
    } else {
        targets = DefaultTargets();
    }

    // One client serves all the tries: after a refused connect its socket is unconnected again and
    // can be given the next endpoint.
    TControlClient client;
    QStringList nothing;
    bool connected = false;
    for (const Target& target : targets) {
        QString why;
        // Inside the switch, break leaves only the switch and reaches the break below it, which
        // ends the search; continue moves on to the next target.
        switch (client.Connect(target.endpoint, ConnectMs, &why)) {
        case TControlClient::TConnect::Connected:
            connected = true;
            break;
        case TControlClient::TConnect::NothingRuns:
            nothing << target.place;
            continue;
        // Something may be running here, so the search stops. Going on could show, or with set
        // change, a different line from the one that was meant.
        case TControlClient::TConnect::Failed:
            return Fail(RefusedCode,
                        QStringLiteral("cannot reach the line on %1: %2").arg(target.place, why));
        }
        break;
    }
    // With two places tried, the text reads "no Corvane Clock runs on the system unit
    // corvaneclock, nor on the user unit corvaneclock".
    if (!connected)
        return Fail(
            NothingRunsCode,
            QStringLiteral("no Corvane Clock runs on %1").arg(nothing.join(QStringLiteral(", nor on "))));

    QJsonObject answer;
    QString why;
    // The same call serves all commands; for a watch it brings the first status, and Next below
    // brings the later ones.
    if (!client.Ask(Control::Request(command, fields), &answer, AnswerMs, &why))
        return Fail(RefusedCode, why);
    for (;;) {
        // Checked on each answer and before the JSON form, so even with --json a refusal goes to
        // standard error as plain text, with code 1.
        if (!answer.value(QStringLiteral("ok")).toBool())
            return Fail(RefusedCode, answer.value(QStringLiteral("error")).toString());
        if (json) {
            PrintJson(answer);
        } else if (command == QLatin1String("status")) {
            PrintStatus(answer.value(QStringLiteral("status")).toObject());
        } else if (command == QLatin1String("watch")) {
            PrintWatchLine(answer.value(QStringLiteral("status")).toObject());
        } else if (command == QLatin1String("get")) {
            // Printed in the order of SettableKeys and in the KEY=VALUE form that set takes. A key
            // the program did not send shows nothing after the sign.
            const QJsonObject settings = answer.value(QStringLiteral("settings")).toObject();
            for (const QString& key : Control::SettableKeys())
                Out(key + QLatin1Char('=') + settings.value(key).toString());
        } else {
            // Left for set and reload, whose answers carry a text in "line".
            Out(answer.value(QStringLiteral("line")).toString());
        }
        // The other commands end after one answer. A watch has no successful end of its own: it
        // goes on until it is stopped, a refusal comes or Next fails.
        if (command != QLatin1String("watch"))
            return 0;
        // the program has ended, or stopped answering
        if (!client.Next(&answer, AnswerMs, &why))
            return Fail(NothingRunsCode, why);
    }
}
