#pragma once

#include "CorvaneClockUnit.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "FakeLinkPort.h"
#include "FormProbe.h"
#include "LogStamp.h"
#include "MessageBox.h"
#include "MockClock.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A main window on a recording link and a clock standing at 11 June 2012 14:05:09, with its data
// directory in a temporary folder.
struct SettingsFixture
{
    QTemporaryDir home;
    MockClock* clock = nullptr;
    FakeLinkPort* port = nullptr;
    std::unique_ptr<TCorvaneClockForm> form;

    SettingsFixture()
    {
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        clock = MockClock::install();
        LogStamp::SetSeparators(QLatin1Char('/'), QLatin1Char(':'));
    }
    ~SettingsFixture()
    {
        form.reset();
        MockClock::uninstall();
        ExitProcs::Reset();
        LogStamp::ResetSeparators();
        MessageBox::clearNextAnswer();
    }

    QString dataDir() const { return home.path() + QStringLiteral("/CorvaneClock/"); }
    QString iniPath() const { return dataDir() + QStringLiteral("corvaneclock.ini"); }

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

    // The serial port list is given instead of probed, so the first showing keeps it.
    TCorvaneClockForm& create(const QStringList& ports = {})
    {
        port = new FakeLinkPort;
        form = std::make_unique<TCorvaneClockForm>(port);
        form->comportsbox->addItems(ports);
        return *form;
    }
    TCorvaneClockForm& createShown(const QStringList& ports = {})
    {
        create(ports).show();
        return *form;
    }

    FormProbe probe() { return FormProbe{*form}; }
};
