#pragma once

#include "CorvaneClockUnit.h"
#include "EngineProbe.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "ExitUnit.h"
#include "FakeLinkPort.h"
#include "FormProbe.h"
#include "LogStamp.h"
#include "MessageBox.h"
#include "MockClock.h"
#include "SystemDirs.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A main window on a recording fake link; the window goes first, then the exit procedures it left.
struct WindowUnderTest
{
    FakeLinkPort* port = nullptr;
    std::unique_ptr<TCorvaneClockForm> form;

    ~WindowUnderTest()
    {
        form.reset();
        ExitProcs::Reset();
    }

    // With a port list given, it stands instead of the probe of the devices present, and the first
    // showing keeps it.
    TCorvaneClockForm& create(FakeLinkPort* link = nullptr, const QStringList& ports = {})
    {
        port = link ? link : new FakeLinkPort;
        form = std::make_unique<TCorvaneClockForm>(port);
        form->comportsbox->addItems(ports);
        return *form;
    }
    TCorvaneClockForm& create(const QStringList& ports) { return create(nullptr, ports); }
    // Created and shown, as after a normal start.
    TCorvaneClockForm& createShown(FakeLinkPort* link = nullptr, const QStringList& ports = {})
    {
        create(link, ports).show();
        return *form;
    }
    TCorvaneClockForm& createShown(const QStringList& ports) { return createShown(nullptr, ports); }
    // Created in a start mode and started as main() starts it.
    TCorvaneClockForm& createStarted(TStartMode mode, const QStringList& ports = {})
    {
        port = new FakeLinkPort;
        form = std::make_unique<TCorvaneClockForm>(port, nullptr, mode);
        form->comportsbox->addItems(ports);
        form->Start();
        return *form;
    }

    FormProbe probe() { return FormProbe{*form}; }
    TCorvaneClockEngine& engine() { return *form->Engine; }
    TFrameState state() { return form->Engine->FrameState(); }
};

// A main window on a recording link and a clock standing at 11 June 2012 14:05:09, with its data
// directory in a temporary folder and the usual "/" and ":" separators in its log stamps.
struct FormFixture : WindowUnderTest
{
    QTemporaryDir home;
    MockClock* clock = nullptr;

    explicit FormFixture(const QDateTime& start = QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9, 0)))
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
    ~FormFixture()
    {
        form.reset();
#ifdef Q_OS_WIN
        TSystemDirectories::SetDataDirectory(QString());
#endif
        MockClock::uninstall();
        LogStamp::ResetSeparators();
        MessageBoxes::clearNextAnswer();
        TExitForm::setNextAnswer(0);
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
    // Writes these "[Window]" keys for the next create(), "%1" and "%2" standing for the designed
    // inside's width and height, measured on a window made without them; no keys, no file.
    void writeWindowKeys(QByteArray keys)
    {
        create();
        const QSize designed = form->size();
        form.reset();
        keys.replace("%1", QByteArray::number(designed.width()));
        keys.replace("%2", QByteArray::number(designed.height()));
        if (!keys.isEmpty())
            writeSettings("[Window]\r\n" + keys);
    }
};
