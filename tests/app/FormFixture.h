#pragma once

#include "CorvaneClockUnit.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "ExitUnit.h"
#include "FakeLinkPort.h"
#include "FormProbe.h"
#include "MockClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A main window on a fake link and a mock clock, with its data directory in a temporary folder.
struct FormFixture
{
    QTemporaryDir home;
    MockClock* clock = nullptr;
    FakeLinkPort* port = nullptr;
    std::unique_ptr<TCorvaneClockForm> form;

    explicit FormFixture(const QDateTime& start = QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9, 0)))
    {
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        clock = MockClock::install(start);
    }
    ~FormFixture()
    {
        form.reset();
        MockClock::uninstall();
        ExitProcs::Reset();
        TExitForm::setNextAnswer(0);
    }

    QString dataDir() const { return home.path() + QStringLiteral("/CorvaneClock/"); }

    void writeSettings(const QByteArray& ini)
    {
        QDir().mkpath(dataDir());
        QFile f(dataDir() + QStringLiteral("corvaneclock.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }

    TCorvaneClockForm& create(FakeLinkPort* link = nullptr)
    {
        port = link ? link : new FakeLinkPort;
        form = std::make_unique<TCorvaneClockForm>(port);
        return *form;
    }
    // Created and shown, as after a normal start.
    TCorvaneClockForm& createShown(FakeLinkPort* link = nullptr)
    {
        create(link).show();
        return *form;
    }

    FormProbe probe() { return FormProbe{*form}; }
};
