#pragma once

#include "EngineProbe.h"
#include "ExitUnit.h"
#include "FormFixture.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

// Keeps the window's files (settings, logs) inside a temporary directory for the whole test run.
struct Sandbox
{
    QTemporaryDir dir;
    QString oldCwd = QDir::currentPath();

    Sandbox()
    {
        QVERIFY(dir.isValid());
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
        QDir::setCurrent(dir.path());
#ifdef Q_OS_WIN
        // Windows takes the per-user folder from the shell, not from the environment
        const QString data = dir.path() + QStringLiteral("/config/CorvaneClock/");
        QDir().mkpath(data);
        TSystemDirectories::SetDataDirectory(data);
#endif
    }
    ~Sandbox()
    {
        QDir::setCurrent(oldCwd);
#ifdef Q_OS_WIN
        TSystemDirectories::SetDataDirectory(QString());
#endif
    }
};

// A main window on a recording fake link, created at once.
// A clock standing at the start of a second while it lives: the pacing checks of the shell tests fire
// the timers by hand, and near a real second's end the pacing holds a round back for the boundary.
struct ClockAtSecondStart
{
    ClockAtSecondStart() { MockClock::install(QDateTime(QDate(2012, 6, 11), QTime(12, 0, 0, 0))); }
    ~ClockAtSecondStart() { MockClock::uninstall(); }
};

struct FormUnderTest : WindowUnderTest
{
    explicit FormUnderTest(TStartMode mode = TStartMode::smNormal)
    {
        port = new FakeLinkPort;
        form = std::make_unique<TCorvaneClockForm>(port, nullptr, mode);
    }
};

// Runs `act` on the exit dialog once it is on the screen; `act` is expected to end it. Should the
// dialog outlive `bound` milliseconds, it is ended with Exit, which the caller's check then reports.
inline void WhileDialogOpen(std::function<void(TExitForm*)> act, int bound = 20000)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, act, bound, waited] {
        *waited += poll->interval();
        if (ExitForm && ExitForm->isVisible()) {
            poll->stop();
            poll->deleteLater();
            TExitForm* dialog = ExitForm;
            QTimer::singleShot(bound, dialog, [dialog] { dialog->done(TExitForm::ResultExit); });
            act(dialog);
        } else if (*waited > bound) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}
