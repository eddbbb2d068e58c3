#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <functional>

// One simulator process and the JSON lines it has printed so far.
class SimProcess
{
public:
    ~SimProcess() { kill(); }

    void start(QStringList args)
    {
        // Every run ends by itself, whatever happens to the test.
        args << QStringLiteral("--json");
        if (!args.contains(QStringLiteral("--duration")))
            args << QStringLiteral("--duration") << QStringLiteral("60");
        m_proc.setProgram(QStringLiteral(CORVANE_SIM_PATH));
        m_proc.setArguments(args);
        m_proc.start();
        QVERIFY2(m_proc.waitForStarted(10000), qPrintable(m_proc.errorString()));
    }

    // Reads what is there; lines that are not JSON fail the test.
    void pump()
    {
        m_buffer += m_proc.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            QJsonParseError err;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject()) {
                qWarning("not a JSON object: %s", line.constData());
                m_badLines++;
                continue;
            }
            m_lines << doc.object();
        }
    }

    QList<QJsonObject> of(const QString& type)
    {
        pump();
        QList<QJsonObject> out;
        for (const auto& l : m_lines)
            if (l.value(QStringLiteral("type")).toString() == type)
                out << l;
        return out;
    }

    // Waits (generously) for the first line of a type that matches.
    QJsonObject waitFor(const QString& type, const std::function<bool(const QJsonObject&)>& match = {},
                        int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (const auto& l : of(type))
                if (!match || match(l))
                    return l;
            if (deadline.hasExpired() || (m_proc.state() == QProcess::NotRunning && !m_proc.bytesAvailable()))
                return {};
            m_proc.waitForReadyRead(100);
            QCoreApplication::processEvents();
        }
    }

    int port() { return waitFor(QStringLiteral("listening")).value(QStringLiteral("port")).toInt(); }

    // Asks for a clean stop and waits for it.
    bool terminate()
    {
        m_proc.terminate();
        const bool ended = m_proc.waitForFinished(20000);
        pump();
        return ended && m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
    }

    void kill()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    int badLines() const { return m_badLines; }
    QProcess& process() { return m_proc; }

private:
    QProcess m_proc;
    QByteArray m_buffer;
    QList<QJsonObject> m_lines;
    int m_badLines = 0;
};
