#pragma once

#include "CaptionTrace.h"
#include "ProcessStop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// The clock program (the window program, or the service corvaneclockd) in a data directory of its
// own; its link status is traced to a file.
class Program
{
public:
    // Which program the next start runs.
    void useService(bool service = true) { m_service = service; }
    bool service() const { return m_service; }
    // The name in front of its own messages.
    QString name() const
    {
        return m_service ? QStringLiteral("corvaneclockd") : QStringLiteral("corvaneclock");
    }

    // the application-data folder is there, as in a user's account; the program makes its own in it
    Program() { QDir().mkpath(m_home.path() + QStringLiteral("/config")); }
    ~Program() { stop(); }

    QString home() const { return m_home.path(); }
    // The per-user data directory, unless a test gives another one with --data-dir.
    QString dataDir() const { return m_dataDir.isEmpty() ? perUserDir() : m_dataDir; }
    QString perUserDir() const { return m_home.path() + QStringLiteral("/config/CorvaneClock/"); }
    void setDataDir(const QString& dir) { m_dataDir = dir; }
    // An environment variable for the next start.
    void setEnv(const QString& name, const QString& value) { m_env.insert(name, value); }
    // A command that the next start runs the program through, which then takes the program's process
    // (setpriv, to run it as another user); empty, none.
    void runThrough(const QStringList& command) { m_through = command; }

    void writeSettings(const QByteArray& data)
    {
        QDir().mkpath(dataDir());
        QFile f(dataDir() + QStringLiteral("corvaneclock.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Data]\r\n" + data);
    }

    // Starts offscreen, or, headless, with no display of any kind named in the environment (the service
    // always so). Standard error is kept for stderrText() when asked for, else passed through.
    void start(const QStringList& args = {}, bool headless = false, bool keepStderr = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (headless || m_service) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("CORVANE_CAPTION_TRACE"), m_home.path() + QStringLiteral("/caption.trace"));
        for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
            env.insert(it.key(), it.value());
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(keepStderr ? QProcess::SeparateChannels
                                                : QProcess::ForwardedErrorChannel);
        QStringList all = args;
        if (!m_dataDir.isEmpty())
            all << QStringLiteral("--data-dir") << m_dataDir;
        const QString path =
            m_service ? QStringLiteral(CORVANE_DAEMON_PATH) : QStringLiteral(CORVANE_PROGRAM_PATH);
        if (m_through.isEmpty())
            m_proc.start(path, all);
        else
            m_proc.start(m_through.first(), m_through.mid(1) + QStringList{path} + all);
        QVERIFY2(m_proc.waitForStarted(10000), qPrintable(m_proc.errorString()));
        m_started.start();
    }

    // What the program has written to standard error so far (when kept).
    QString stderrText()
    {
        m_stderr += m_proc.readAllStandardError();
        return QString::fromUtf8(m_stderr);
    }
    QStringList stderrLines() { return stderrText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Sends a signal and waits for the end; answers whether the program ended by itself with code 0.
    bool endWith(int signal)
    {
        ::kill(static_cast<pid_t>(m_proc.processId()), signal);
        const bool ended = m_proc.waitForFinished(20000);
        stderrText();
        return ended && m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
    }

    QByteArray exitLog() const
    {
        QFile f(dataDir() + QStringLiteral("PGMOPS.LOG"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void stop() { StopProcess(m_proc); }

    // Status captions shown so far, with the wall-clock time in ms at which each was shown.
    QList<QPair<qint64, QString>> statuses() const
    {
        return ReadCaptionTrace(m_home.path() + QStringLiteral("/caption.trace"));
    }
    // The first caption shown at or after `since` (ms since the epoch); empty when none yet.
    QPair<qint64, QString> firstStatusSince(qint64 since) const
    {
        for (const auto& s : statuses())
            if (s.first >= since)
                return s;
        return {};
    }
    QString lastStatus() const
    {
        const auto s = statuses();
        return s.isEmpty() ? QString() : s.last().second;
    }
    int statusCount(const QString& text) const
    {
        int n = 0;
        for (const auto& s : statuses())
            n += s.second == text;
        return n;
    }

    QByteArray exceptionLog() const
    {
        QFile f(dataDir() + QStringLiteral("Exception.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Resident memory in kB (Linux), 0 where unknown.
    qint64 residentKb() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(m_proc.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return 0;
    }

    qint64 msecsSinceStart() const { return m_started.elapsed(); }
    QProcess& process() { return m_proc; }

private:
    QTemporaryDir m_home;
    QString m_dataDir;
    QProcess m_proc;
    QElapsedTimer m_started;
    QByteArray m_stderr;
    QMap<QString, QString> m_env;
    QStringList m_through;
    bool m_service = false;
};
