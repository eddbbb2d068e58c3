#pragma once

#include "ProcessStop.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <unistd.h>

// A private X server (Xvfb) with a window manager (openbox) on a free display, for the tests that only
// a real window manager can answer: frames, decorations, placement. Both stop with the object, which
// must therefore outlive the application object.
class XSession
{
public:
    // Exit code that tells CTest the test was skipped (SKIP_RETURN_CODE).
    static constexpr int SkipCode = 77;

    ~XSession()
    {
        Stop(m_wm);
        Stop(m_server);
    }

    // Starts both and points DISPLAY at the server; false (with the reason in Why()) when either is
    // missing or does not come up.
    bool Start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (xvfb.isEmpty() || openbox.isEmpty()) {
            m_why =
                QStringLiteral("Xvfb or openbox is not installed (scripts/install-deps.sh installs them)");
            return false;
        }
        for (int n = 150 + static_cast<int>(::getpid() % 300), tries = 0; tries < 20; ++n, ++tries) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            const QString display = QStringLiteral(":%1").arg(n);
            m_server.setProgram(xvfb);
            m_server.setArguments({display, QStringLiteral("-screen"), QStringLiteral("0"),
                                   QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp")});
            m_server.setStandardOutputFile(QProcess::nullDevice());
            m_server.setStandardErrorFile(QProcess::nullDevice());
            m_server.start();
            if (!m_server.waitForStarted(5000))
                continue;
            // the server is up once its socket is there; it ends at once when another took the display
            bool up = false;
            for (int waited = 0; waited < 10000 && m_server.state() == QProcess::Running; waited += 50) {
                if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
                    up = true;
                    break;
                }
                QThread::msleep(50);
            }
            if (!up) {
                Stop(m_server);
                continue;
            }
            m_display = display;
            break;
        }
        if (m_display.isEmpty()) {
            m_why = QStringLiteral("no X server came up on a free display");
            return false;
        }
        qputenv("DISPLAY", m_display.toLocal8Bit());
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("QT_QPA_PLATFORM", "xcb");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_wm.setProcessEnvironment(env);
        m_wm.setProgram(openbox);
        m_wm.setStandardOutputFile(QProcess::nullDevice());
        m_wm.setStandardErrorFile(QProcess::nullDevice());
        m_wm.start();
        if (!m_wm.waitForStarted(5000)) {
            m_why = QStringLiteral("openbox did not start");
            return false;
        }
        return true;
    }

    QString Display() const { return m_display; }
    QString Why() const { return m_why; }

private:
    static void Stop(QProcess& p) { StopProcess(p, 5000); }

    QProcess m_server;
    QProcess m_wm;
    QString m_display;
    QString m_why;
};
