#pragma once

#include "ClockHost.h"
#include "ClockService.h"
#include "CorvaneClockEngine.h"
#include "EngineProbe.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "FakeLinkPort.h"
#include "LogStamp.h"
#include "MockClock.h"
#include "SystemDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The pacing tick, as its timer would deliver it this many times.
inline void PaceTicks(TCorvaneClockEngine& engine, int ticks)
{
    for (int i = 0; i < ticks; ++i)
        Probe(engine).CharSendTimer()->Fire();
}

// An engine on a recording fake link; the engine goes first, then the exit procedures it left.
struct EngineUnderTest
{
    FakeLinkPort* port = nullptr;
    std::unique_ptr<TCorvaneClockEngine> engine;

    ~EngineUnderTest()
    {
        engine.reset();
        ExitProcs::Reset();
    }

    // Created, as the window or the service creates it.
    TCorvaneClockEngine& create(FakeLinkPort* link = nullptr)
    {
        port = link ? link : new FakeLinkPort;
        engine = std::make_unique<TCorvaneClockEngine>(port);
        // wired as every program wires it
        ClockHost::Wire(*engine);
        Guard::Run(engine.get(), [this] { engine->Create(); });
        return *engine;
    }
    // Created and started from the settings file as the service starts it, with these serial ports
    // present.
    TCorvaneClockEngine& createStarted(const QStringList& ports = {}, FakeLinkPort* link = nullptr)
    {
        create(link);
        Guard::Run(engine.get(), [&] { ClockService::Start(*engine, ports); });
        return *engine;
    }
    TCorvaneClockEngine& createStarted(FakeLinkPort* link) { return createStarted({}, link); }

    TFrameState state() const { return engine->FrameState(); }
    void pace(int ticks) { PaceTicks(*engine, ticks); }
};

// An engine on a recording link and a clock standing at 11 June 2012 14:05:09, with its data
// directory in a temporary folder and the usual "/" and ":" separators in its log stamps.
struct EngineFixture : EngineUnderTest
{
    QTemporaryDir home;
    MockClock* clock = nullptr;

    explicit EngineFixture(const QDateTime& start = QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9, 0)))
    {
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
#ifdef Q_OS_WIN
        // Windows takes the per-user folder from the shell, not from the environment
        QDir().mkpath(dataDir());
        TSystemDirectories::SetDataDirectory(dataDir());
#endif
        clock = MockClock::install(start);
        LogStamp::SetSeparators(QLatin1Char('/'), QLatin1Char(':'));
    }
    ~EngineFixture()
    {
        engine.reset();
#ifdef Q_OS_WIN
        TSystemDirectories::SetDataDirectory(QString());
#endif
        MockClock::uninstall();
        LogStamp::ResetSeparators();
    }

    QString dataDir() const
    {
        return home.path() + QStringLiteral("/CorvaneClock/");
    }
    QString iniPath() const
    {
        return dataDir() + QStringLiteral("corvaneclock.ini");
    }

    void writeFile(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), data.size());
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeSettings(const QByteArray& ini)
    {
        writeFile(iniPath(), ini);
    }
};
