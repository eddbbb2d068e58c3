// The control channel of the real corvaneclockd, through the real corvaneclockctl and through raw
// clients on its socket: status, set and reload applied to the running line, refusals that change
// nothing, who may change what, and clients that misbehave.
#include "E2eSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What one call of Ctl gave back. Tests compare code against 0 (done), 1 (refused) and 3 (nothing
// running), so a failure of the call itself needs a value outside these.
struct Run
{
    // Stays -1 when the command could not start, ran past the time limit or crashed, so it cannot
    // be mistaken for an exit code the tests expect.
    int code = -1;
    QString out;
    QString err;
};

// corvaneclockctl with these arguments, through a command (setpriv) when one is given.
Run Ctl(const QStringList& args, const QStringList& through = {}, const QProcessEnvironment& env = {})
{
    QProcess p;
    // An empty environment set on a QProcess would take the variables away from the child; leaving
    // it unset lets the child inherit the test's own.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    // The first element of the command is the program to run; the rest come before the path of
    // corvaneclockctl and its arguments, as in setpriv --reuid=N ... corvaneclockctl --version.
    if (through.isEmpty())
        p.start(QStringLiteral(CORVANE_CTL_PATH), args);
    else
        p.start(through.first(), through.mid(1) + QStringList{QStringLiteral(CORVANE_CTL_PATH)} + args);
    Run r;
    // False on a timeout and also when the program never started. Both return the Run untouched:
    // code -1 and no text.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means nothing after a crash, so a crash is mapped to -1 as well.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The text shown when a check on a Run fails. The two outputs go in through a single arg call, so
// a "%3" inside the standard output is not taken for a place to fill.
QString Describe(const Run& r)
{
    return QStringLiteral("exit %1\nout: %2\nerr: %3").arg(r.code).arg(r.out, r.err);
}

// Polls a condition about every 50 ms. The condition is asked before the clock is looked at, so
// one that already holds succeeds even with a timeout of 0, and one that comes true during the
// last wait still counts. qWait runs the event loop, which the sockets in this process need to
// make progress.
bool Until(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Here from is an index into the simulator's "second" records, not a time. With 7 records seen, a
// caller that passes 8 skips record 7, which may already have been under way, and needs record 8
// or a later one to be whole. An index past the end answers false, so this is made to be polled
// through Until.
bool WholeSecondAfter(SimProcess& sim, qsizetype from)
{
    const QList<QJsonObject> seconds = sim.of(QStringLiteral("second"));
    for (qsizetype i = from; i < seconds.size(); ++i)
        if (WholeCurrentSecond(seconds[i]))
            return true;
    return false;
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A line of the protocol, as a client writes it.
QByteArray RequestLine(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Another user than the test's, to meet the rules of who may change the settings: nobody through
// setpriv when the test runs as root; none otherwise.
QStringList OtherUser(uid_t* uid)
{
    // An empty list means that there is no other user to ask as; the caller must test for that and
    // not look at uid, which may have been filled in before the last check fails. Changing the
    // user id takes root, hence the first condition.
    if (::geteuid() != 0)
        return {};
    const passwd* nobody = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!nobody || setpriv.isEmpty())
        return {};
    *uid = nobody->pw_uid;
    // The user, the group and the extra groups are all changed. Keeping root's groups could let
    // the command into files that the other user has no right to.
    const QStringList through{setpriv, QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                              QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                              QStringLiteral("--clear-groups")};
    // the build must be open to that user
    if (Ctl({QStringLiteral("--version")}, through).code != 0)
        return {};
    return through;
}

} // namespace

// Most tests build their own simulator and program through startLine and end the program with
// SIGTERM, which must give exit code 0. The rows of refusedSetsChangeNothing share one line
// instead, held in the members below from the first row until cleanupTestCase.
class tst_control : public QObject
{
    Q_OBJECT

    // the line the refusals' rows share
    std::unique_ptr<SimProcess> m_sim;
    // Null until the first row of refusedSetsChangeNothing starts the shared line, and so also the
    // sign of whether that has happened.
    std::unique_ptr<Program> m_program;
    std::unique_ptr<QTemporaryDir> m_sharedDir;

    // corvaneclockd on a raw device server, its settings file with a comment and a section of its own.
    void startLine(SimProcess& sim, Program& program)
    {
        // Port 0 lets the system pick a free one, so several simulators can run side by side; the
        // number actually taken is read back with port().
        sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")});
        QVERIFY(sim.port() > 0);
        // On the heap and kept in m_dirs, because the program goes on using the folder after this
        // function has returned.
        QTemporaryDir* dir = new QTemporaryDir;
        dir->setAutoRemove(true);
        m_dirs.append(dir);
        program.useService();
        program.setDataDir(dir->path() + QStringLiteral("/data/"));
        // writeSettings puts "[Data]" in front, so the comment line and the link keys fall in that
        // section, and "[Other]" begins a second one. The comment and the foreign section are
        // there to show later whether a change of the settings leaves them alone.
        program.writeSettings(
            QStringLiteral("; the studio's line\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n"
                           "[Other]\r\nKept=as it is\r\n")
                .arg(sim.port())
                .toLatin1());
        // Standard error is kept so that the failure messages of the checks can print what the
        // program said.
        program.start({}, true, true);
        // The line counts as started only when a whole second has reached the simulator, so a test
        // begins with a link that already works.
        QVERIFY2(Until([&] { return WholeSecondAfter(sim, 0); }, 20000), qPrintable(program.stderrText()));
    }

    // The name is appended directly, so the data directory must end in a slash, as the one given
    // in startLine does.
    QString ini(Program& program) const { return program.dataDir() + QStringLiteral("corvaneclock.ini"); }

    // Folders made by startLine for the test now running; owned here and deleted in cleanup().
    QList<QTemporaryDir*> m_dirs;

private slots:
    // Qt Test calls this after each test function and after each data row. By then the test's
    // local Program has been destroyed, and so stopped, before its folder is removed.
    void cleanup()
    {
        qDeleteAll(m_dirs);
        m_dirs.clear();
    }

    // Runs once after the last test. The shared program is missing when the refusal rows were not
    // run. It is ended before the simulator and the folder it uses are let go.
    void cleanupTestCase()
    {
        if (m_program)
            QVERIFY(m_program->endWith(SIGTERM));
        m_program.reset();
        m_sim.reset();
        m_sharedDir.reset();
    }

    // Changes the port of a running line and checks the move from all sides: the command's answer,
    // both simulators, the process, the file, and what get and status report afterwards.
    void setMovesTheLineToAnotherDeviceServer()
    {
        SimProcess first;
        SimProcess second;
        Program program;
        startLine(first, program);
        second.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")});
        QVERIFY(second.port() > 0);
        // Compared again after the change, to show that the link was set up anew without a restart
        // of the program.
        const qint64 pid = program.process().processId();

        const Run set = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("set"),
                             QStringLiteral("Socket=%1").arg(second.port())});
        QCOMPARE(set.code, 0);
        // The port stands twice in the text as %1, and one arg call fills both places; the second
        // call then fills %2 with the settings file.
        QCOMPARE(set.out.trimmed(),
                 QStringLiteral("corvaneclockd: settings changed (Socket=%1) in %2; the link is set "
                                "up anew to the device server 127.0.0.1, TCP port %1, raw TCP")
                     .arg(second.port())
                     .arg(ini(program)));
        // within one connect cycle, by the same process
        QVERIFY2(Until([&] { return WholeSecondAfter(second, 0); }, 10000), qPrintable(program.stderrText()));
        // The new link alone is not enough: the old device server must also see its connection
        // closed.
        QVERIFY(Until([&] { return !first.of(QStringLiteral("disconnect")).isEmpty(); }, 10000));
        QCOMPARE(program.process().processId(), pid);
        QCOMPARE(program.process().state(), QProcess::Running);
        // the file keeps every other line as a save does
        QCOMPARE(
            FileBytes(ini(program)),
            QStringLiteral("[Data]\r\n; the studio's line\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n"
                           "[Other]\r\nKept=as it is\r\n")
                .arg(second.port())
                .toLatin1());

        // what get and status say of it
        const Run get = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("get")});
        QCOMPARE(get.code, 0);
        // The line break belongs to the match: without it, Socket=3001 would also be found in
        // Socket=30012.
        QVERIFY2(get.out.contains(QStringLiteral("Socket=%1\n").arg(second.port())),
                 qPrintable(Describe(get)));
        const Run status = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("--json"),
                                QStringLiteral("status")});
        QCOMPARE(status.code, 0);
        // Output that is not JSON, or that lacks the "status" object, gives an empty object here,
        // and the comparisons below then fail.
        const QJsonObject s =
            QJsonDocument::fromJson(status.out.toUtf8()).object().value(QStringLiteral("status")).toObject();
        QCOMPARE(s.value(QStringLiteral("process_id")).toInteger(), pid);
        QCOMPARE(s.value(QStringLiteral("settings_file")).toString(), ini(program));
        QCOMPARE(s.value(QStringLiteral("link")).toObject().value(QStringLiteral("target")).toString(),
                 QStringLiteral("127.0.0.1:%1, raw TCP").arg(second.port()));
        QVERIFY(program.endWith(SIGTERM));
    }

    // One PC of a standby pair whose peer never answers: it takes the line, and the status says so; the
    // pair's key is never shown.
    void statusTellsTheStandbyAndGetHidesTheKey()
    {
        SimProcess sim;
        sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")});
        QVERIFY(sim.port() > 0);
        // Declared before the program, so it is destroyed after it and the folder outlives the
        // process that writes there.
        QTemporaryDir dir;
        QUdpSocket own;
        QUdpSocket peer;
        // Binding to port 0 finds two free ports. The first is given up again so that the program
        // can listen on it; its number is read before the close, which would clear it. The second
        // stays bound but is never read, which makes it the silent peer.
        QVERIFY(own.bind(QHostAddress::LocalHost, 0) && peer.bind(QHostAddress::LocalHost, 0));
        const quint16 listen = own.localPort();
        own.close();
        Program program;
        program.useService();
        program.setDataDir(dir.path() + QStringLiteral("/data/"));
        program.writeSettings(
            QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n[Standby]\r\n"
                           "Listen=127.0.0.1:%2\r\nPeer=127.0.0.1:%3\r\nKey=the pair's own secret\r\n")
                .arg(sim.port())
                .arg(listen)
                .arg(peer.localPort())
                .toLatin1());
        program.start({}, true, true);
        QVERIFY2(Until([&] { return WholeSecondAfter(sim, 0); }, 20000), qPrintable(program.stderrText()));
        const Run status = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("status")});
        QCOMPARE(status.code, 0);
        QVERIFY2(status.out.contains(
                     QStringLiteral("standby:      holding, peer 127.0.0.1:%1 not heard, 1 takeovers\n")
                         .arg(peer.localPort())),
                 qPrintable(Describe(status)));
        const Run get = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("get")});
        QCOMPARE(get.code, 0);
        // "secret" is the last word of the key written above, so finding it would mean that the
        // value was printed.
        QVERIFY2(!get.out.contains(QLatin1String("secret")), qPrintable(Describe(get)));
        // Shows that the program really spoke to its peer, so "not heard" describes a peer that
        // was called and did not answer.
        QVERIFY(peer.hasPendingDatagrams());
        QVERIFY(program.endWith(SIGTERM));
    }

    // Each row gives the settings of one set request and a piece of the error it must bring. The
    // errors name the section too, such as [Data] or [Time], although the request names only the
    // key.
    void refusedSetsChangeNothing_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown service name")
            << QJsonObject{{"Socket", "telnt"}}
            << "Socket=telnt is not set, nothing changes: [Data] Socket=telnt is neither a TCP port number";
        QTest::newRow("no link kind") << QJsonObject{{"Mode", "2"}} << "[Data] Mode=2 is no link kind";
        // Mode=0 and a port are sent along so that the rate is judged as part of a serial link;
        // the running line is a TCP one.
        QTest::newRow("a serial port's rate outside the list")
            << QJsonObject{{"Mode", "0"}, {"Port", "COM1"}, {"Baud", "19200"}}
            << "[Data] Baud=19200 is neither";
        QTest::newRow("no device-server address")
            << QJsonObject{{"IP", ""}} << "[Data] IP is missing or empty";
        // Written as it stands, this value would put a second line, Mode=0, into the settings file
        // and change the kind of link.
        QTest::newRow("a line break in a value")
            << QJsonObject{{"IP", "10.0.0.5\r\nMode=0"}} << "Unable to write to";
        QTest::newRow("a key that is no link setting")
            << QJsonObject{{"AlignToSecond", "1"}} << "AlignToSecond is no setting a set may change";
        QTest::newRow("nothing named") << QJsonObject{} << "a set names the settings it changes";
        QTest::newRow("a value of no kind")
            << QJsonObject{{"Socket", QJsonArray{1}}} << "takes text or a number";
        QTest::newRow("a limit that is no number")
            << QJsonObject{{"MaxOffset", "soon"}}
            << "MaxOffset=soon is not set, nothing changes: [Time] MaxOffset=soon is not a number of seconds";
        // The first server is good and the second has a port above 65535; one bad entry must
        // refuse the whole list.
        QTest::newRow("a time server with a port that is none")
            << QJsonObject{{"Servers", "ntp1, ntp2:99999"}} << "[Time] Servers=ntp1, ntp2:99999";
        // The address is good and only the port is bad. The row passes only if the address is not
        // written on its own: a set is taken whole or not at all.
        QTest::newRow("a line break among good values")
            << QJsonObject{{"IP", "10.0.0.6"}, {"Socket", "3001\r\nMode=0"}} << "Unable to write to";
    }

    void refusedSetsChangeNothing()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QString, error);
        // one line for all the rows: each must leave it as it was
        if (!m_program) {
            // Reached in the first row only; later rows find m_program set and use the same line.
            m_sim = std::make_unique<SimProcess>();
            m_program = std::make_unique<Program>();
            startLine(*m_sim, *m_program);
            // startLine has just appended its folder to m_dirs. It is taken out again because
            // cleanup() runs after every row and would delete it under the running program.
            m_sharedDir.reset(m_dirs.takeLast());
        }
        SimProcess& sim = *m_sim;
        Program& program = *m_program;
        const QByteArray before = FileBytes(ini(program));

        // A raw client, so that an array or an empty set of settings reaches the program just as
        // the row gives it.
        QLocalSocket client;
        client.connectToServer(program.dataDir() + QStringLiteral("corvaneclock.sock"));
        QVERIFY(client.waitForConnected(5000));
        client.write(RequestLine({{"version", 1}, {"command", "set"}, {"settings", settings}}));
        QVERIFY(Until([&] { return client.canReadLine(); }, 10000));
        const QJsonObject answer = QJsonDocument::fromJson(client.readLine()).object();
        // The default is true, so an answer that lacks "ok", or is no JSON at all, fails here and
        // does not pass for a refusal.
        QCOMPARE(answer.value(QStringLiteral("ok")).toBool(true), false);
        QVERIFY2(answer.value(QStringLiteral("error")).toString().contains(error),
                 qPrintable(answer.value(QStringLiteral("error")).toString()));

        // neither the file nor the line
        QCOMPARE(FileBytes(ini(program)), before);
        // Counted after the refusal and passed on as seen + 1, so the whole second that is waited
        // for began after the request was answered.
        const qsizetype seen = sim.of(QStringLiteral("second")).size();
        QVERIFY(Until([&] { return WholeSecondAfter(sim, seen + 1); }, 10000));
        // The counts run over the simulator's whole life: one connect, from startLine, and no
        // disconnect, however many rows have gone before.
        QCOMPARE(sim.of(QStringLiteral("connect")).size(), 1);
        QCOMPARE(sim.of(QStringLiteral("disconnect")).size(), 0);
        QCOMPARE(program.process().state(), QProcess::Running);
    }

    void reloadAnswersWhatItDid()
    {
        SimProcess sim;
        Program program;
        startLine(sim, program);
        const QStringList reload{QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("reload")};
        // The file has not been touched since the start, so the reload must succeed and leave the
        // link in place.
        const Run same = Ctl(reload);
        QCOMPARE(same.code, 0);
        QVERIFY2(same.out.contains(
                     QStringLiteral("settings read again from %1; the link is unchanged").arg(ini(program))),
                 qPrintable(Describe(same)));
        // unlike a hang-up, the command says that a broken file was refused
        program.writeSettings("Mode=1\r\nIP=127.0.0.1\r\nSocket=telnt\r\n");
        const Run broken = Ctl(reload);
        // 1 says that a running program refused, as against 3 when none was reached.
        QCOMPARE(broken.code, 1);
        QVERIFY2(broken.err.startsWith(
                     QStringLiteral("corvaneclockctl: corvaneclockd: the settings in %1 are not "
                                    "applied, the clock line goes on as it was: [Data] Socket=telnt")
                         .arg(ini(program))),
                 qPrintable(Describe(broken)));
        // After the refusal the line must still deliver whole seconds over the connection it had,
        // so no disconnect may show up.
        const qsizetype seen = sim.of(QStringLiteral("second")).size();
        QVERIFY(Until([&] { return WholeSecondAfter(sim, seen + 1); }, 10000));
        QCOMPARE(sim.of(QStringLiteral("disconnect")).size(), 0);
        QVERIFY(program.endWith(SIGTERM));
    }

    void nothingRunningExitsThree()
    {
        QTemporaryDir dir;
        // a folder nothing ever ran on
        Run r = Ctl({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("status")});
        QCOMPARE(r.code, 3);
        QCOMPARE(r.err, QStringLiteral("corvaneclockctl: no Corvane Clock runs on the data directory %1\n")
                            .arg(dir.path()));
        QCOMPARE(r.out, QString());

        // the socket of a program that was killed
        SimProcess sim;
        Program program;
        startLine(sim, program);
        const QString socket = program.dataDir() + QStringLiteral("corvaneclock.sock");
        QVERIFY(QFile::exists(socket));
        ::kill(static_cast<pid_t>(program.process().processId()), SIGKILL);
        // Waiting for the end makes sure that the process is gone, and with it whatever was
        // listening on the socket.
        QVERIFY(program.process().waitForFinished(10000));
        // SIGKILL leaves no chance to tidy up, so the socket file remains. Its presence alone must
        // therefore not count as a running program: get still has to exit with 3.
        QVERIFY(QFile::exists(socket));
        r = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("get")});
        QCOMPARE(r.code, 3);

        // and where the units' sockets would be, for a user with neither
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables point to a folder with nothing running in it, which empties two of the
        // three places the command looks in when no data directory is given.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        r = Ctl({QStringLiteral("status")}, {}, env);
        // The system unit's socket has a fixed path that the environment does not move, so on a
        // machine where it exists the command may well reach a real line.
        if (QFile::exists(QStringLiteral("/run/corvaneclock/control.sock")))
            QSKIP("a system unit's line runs on this machine");
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.startsWith(
                     QStringLiteral("corvaneclockctl: no Corvane Clock runs on the system unit "
                                    "corvaneclock, nor on the user unit corvaneclock, nor on the data "
                                    "directory %1/CorvaneClock")
                         .arg(dir.path())),
                 qPrintable(Describe(r)));
    }

    // The settings file's mode alone decides between the two rows: 0644 gives the other user no
    // right to write, 0666 does.
    void whoMayChange_data()
    {
        QTest::addColumn<mode_t>("fileMode");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a file only its owner may write") << mode_t(0644) << false;
        QTest::newRow("a file anyone may write") << mode_t(0666) << true;
    }

    void whoMayChange()
    {
        QFETCH(mode_t, fileMode);
        QFETCH(bool, taken);
        uid_t uid = 0;
        const QStringList other = OtherUser(&uid);
        if (other.isEmpty())
            QSKIP("needs root, the user nobody and setpriv, to ask as another user");
        SimProcess sim;
        SimProcess second;
        Program program;
        startLine(sim, program);
        second.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")});
        // the folders open to the other user, as the service's runtime directory is
        for (QString d = program.dataDir(); d != QStringLiteral("/tmp") && d.size() > 1;
             d = QFileInfo(d).path()) {
            // With the slash left on, QFileInfo::path would return the same folder once more. The
            // walk goes from <temp>/data to <temp> and stops at /tmp, or at the root when the
            // temporary folder lies elsewhere.
            if (d.endsWith(QLatin1Char('/')))
                d.chop(1);
            ::chmod(QFile::encodeName(d).constData(), 0755);
        }
        // Done while the program is already running, so its answer has to follow the mode the file
        // has now, not the one it had at the start.
        QVERIFY(::chmod(QFile::encodeName(ini(program)).constData(), fileMode) == 0);
        const QByteArray before = FileBytes(ini(program));

        // anyone who reaches the socket sees the state
        const Run status =
            Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("status")}, other);
        QCOMPARE(status.code, 0);
        QVERIFY2(status.out.contains(QStringLiteral("settings:     %1").arg(ini(program))),
                 qPrintable(Describe(status)));

        const Run set = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("set"),
                             QStringLiteral("Socket=%1").arg(second.port())},
                            other);
        if (taken) {
            QCOMPARE(set.code, 0);
            // Exit code 0 is not taken as proof: the second simulator must really receive the
            // line.
            QVERIFY(Until([&] { return WholeSecondAfter(second, 0); }, 10000));
        } else {
            QCOMPARE(set.code, 1);
            QCOMPARE(set.err,
                     QStringLiteral("corvaneclockctl: uid %1 may not change the settings: only root, the "
                                    "program's own user or a user who may write %2 may\n")
                         .arg(uid)
                         .arg(ini(program)));
            QCOMPARE(FileBytes(ini(program)), before);
            // A reload also acts on the running line, so it falls under the same rule as a set,
            // although it names no new values.
            const Run reload =
                Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("reload")}, other);
            QCOMPARE(reload.code, 1);
            QVERIFY(reload.err.contains(QStringLiteral("may not change the settings")));
            QCOMPARE(sim.of(QStringLiteral("disconnect")).size(), 0);
        }
        QVERIFY(program.endWith(SIGTERM));
    }

    // Runs the window program and the service on one data directory and tells from the simulator's
    // connect count which of them holds the line.
    void windowFollowsTheLineBesideIt()
    {
        SimProcess sim;
        Program service;
        startLine(sim, service);
        // the window on the same folder: the line is the service's
        Program window;
        window.setDataDir(service.dataDir());
        window.start();
        const QString following = QStringLiteral("The Corvane Clock service feeds the clocks (Connect)");
        QVERIFY2(Until([&] { return window.lastStatus() == following; }, 20000),
                 qPrintable(window.lastStatus()));

        // the service ends: the window says so, and takes nothing over
        QVERIFY(service.endWith(SIGTERM));
        const QString nothing =
            QStringLiteral("Nothing feeds the clocks: the Corvane Clock service does not run");
        QVERIFY2(Until([&] { return window.lastStatus() == nothing; }, 10000),
                 qPrintable(window.lastStatus()));
        // Gives the window four seconds in which it could connect by itself; the count must still
        // be the service's one connect.
        QTest::qWait(4000);
        QCOMPARE(sim.of(QStringLiteral("connect")).size(), 1);

        // and follows it again when it starts once more
        service.start({}, true, true);
        QVERIFY2(Until([&] { return window.lastStatus() == following; }, 20000),
                 qPrintable(window.lastStatus()));
        QVERIFY(Until([&] { return sim.of(QStringLiteral("connect")).size() == 2; }, 10000));
        const qsizetype seen = sim.of(QStringLiteral("second")).size();
        QVERIFY(Until([&] { return WholeSecondAfter(sim, seen + 1); }, 10000));
        // Asked again after another whole second has come, so that a third connect, made by the
        // window beside the service, would be seen.
        QCOMPARE(sim.of(QStringLiteral("connect")).size(), 2);
        QVERIFY(window.endWith(SIGTERM));
        QVERIFY(service.endWith(SIGTERM));
    }

    // Opens every kind of bad client at once, waits until the four named ones are cut, and then
    // checks the reasons given, a normal request, and the seconds sent meanwhile.
    void misbehavingClientsAreCutAndThePacingIsUnmoved()
    {
        SimProcess sim;
        Program program;
        startLine(sim, program);
        const QString endpoint = program.dataDir() + QStringLiteral("corvaneclock.sock");
        const qsizetype from = sim.of(QStringLiteral("second")).size();

        // one that sends a request longer than any
        QLocalSocket longLine;
        longLine.connectToServer(endpoint);
        QVERIFY(longLine.waitForConnected(5000));
        // 5000 bytes without a newline: the limit of 4096 is passed before any request is
        // complete.
        longLine.write(QByteArray(5000, 'x'));
        // one that asks faster than any client needs
        QLocalSocket flood;
        flood.connectToServer(endpoint);
        QVERIFY(flood.waitForConnected(5000));
        // A hundred requests written at once, far above the 20 in a second that are allowed.
        for (int i = 0; i < 100; ++i)
            flood.write(RequestLine({{"version", 1}, {"command", "status"}}));
        // one that says nothing
        QLocalSocket idle;
        idle.connectToServer(endpoint);
        QVERIFY(idle.waitForConnected(5000));
        // one that asks below the rate limit and never reads: the socket's buffer fills, then the
        // program's own limit
        const int deaf = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(deaf >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(endpoint);
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        QVERIFY(::connect(deaf, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        // a crowd past the limit
        QList<QLocalSocket*> crowd;
        // Together with the four clients above, these ask for up to 20 places where 16 are
        // allowed.
        for (int i = 0; i < 16; ++i) {
            auto* s = new QLocalSocket(this);
            s->connectToServer(endpoint);
            crowd << s;
        }

        auto cut = [](QLocalSocket& s) { return s.state() == QLocalSocket::UnconnectedState; };
        bool deafCut = false;
        QByteArray crowdHeard;
        const QByteArray ask = RequestLine({{"version", 1}, {"command", "status"}});
        QDeadlineTimer deadline(40000);
        // Ends as soon as all four clients are cut, or after 40 seconds; the checks after the loop
        // then tell which one was not.
        while (!(deafCut && cut(longLine) && cut(flood) && cut(idle)) && !deadline.hasExpired()) {
            // A failed send is how this client learns that it was cut. MSG_NOSIGNAL makes that an
            // error code; without it, writing to a closed connection would raise SIGPIPE and end
            // the test.
            if (!deafCut)
                deafCut = ::send(deaf, ask.constData(), static_cast<size_t>(ask.size()), MSG_NOSIGNAL) < 0;
            // Collected on every round, since it is not known beforehand which of the crowd will
            // be refused.
            for (QLocalSocket* c : crowd)
                crowdHeard += c->readAll();
            // 1000 / 15 is 66 ms, so the deaf client asks about 15 times in a second and stays
            // under the limit of 20: it must be cut for not reading, not for asking too fast. The
            // wait also runs the event loop, through which the other sockets notice that they were
            // closed.
            QTest::qWait(1000 / 15);
        }
        ::close(deaf);
        QVERIFY(deafCut);
        QVERIFY(cut(longLine));
        // What arrived before the cut can still be read from a closed QLocalSocket, so the reason
        // is checked after the connection has ended.
        QVERIFY(longLine.readAll().contains("a request is longer than 4096 bytes"));
        QVERIFY(cut(flood));
        QVERIFY(flood.readAll().contains("more than 20 requests in a second"));
        QVERIFY(cut(idle));
        // of the crowd, the one past the limit heard why
        QVERIFY2(crowdHeard.contains("too many clients (16 at most)"), crowdHeard.constData());
        qDeleteAll(crowd);

        // and a well-behaved client is still served
        const Run status = Ctl({QStringLiteral("--data-dir"), program.dataDir(), QStringLiteral("status")});
        QCOMPARE(status.code, 0);
        // the clocks got whole seconds all along
        const QList<QJsonObject> seconds = sim.of(QStringLiteral("second"));
        // Makes sure that there is something to judge: with few or no records the loop below would
        // pass without showing anything.
        QVERIFY(seconds.size() - from >= 10);
        // Starts one past the count taken at the beginning, as that first record may have been
        // under way before the clients came. From there on, a single second that is not whole
        // fails the test.
        for (qsizetype i = from + 1; i < seconds.size(); ++i)
            QVERIFY2(WholeCurrentSecond(seconds[i]), QJsonDocument(seconds[i]).toJson().constData());
        QVERIFY(program.endWith(SIGTERM));
    }
};

// No GUI application is needed, since the window program runs as a process of its own; the core
// application still gives qWait and the local sockets their event loop.
QTEST_GUILESS_MAIN(tst_control)
#include "tst_control.moc"
