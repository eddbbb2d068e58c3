#pragma once

#include <QProcess>

// Asks a child process to end and waits for it; one that does not end within the grace time is killed.
inline void StopProcess(QProcess& p, int graceMs = 10000)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(graceMs)) {
        p.kill();
        p.waitForFinished(5000);
    }
}
