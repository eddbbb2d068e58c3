// The line another program feeds (the service, or corvaneclockd on this folder), followed through its
// control channel: one line, one sender, so this window holds its own link and shows that program's
// time and link status, and its "Save Settings" changes that program's settings.
#include "CorvaneClockUnit.h"

#include "ClockService.h"
#include "ClockSettings.h"
#include "ControlFollower.h"
#include "ControlServer.h"
#include "Elevation.h"
#include "EventGuard.h"
#include "MessageBox.h"
#include "ServiceSetup.h"
#include "TrayIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>

namespace {

const QString NothingFeeds =
    QStringLiteral("Nothing feeds the clocks: the Corvane Clock service does not run");

} // namespace

void TCorvaneClockForm::Follow(const QStringList& endpoints)
{
    if (endpoints.isEmpty() || FFollower)
        return;
    FFollower = new TControlFollower(endpoints, this);
    Guard::Bind(FFollower, &TControlFollower::StatusSeen, this,
                [this](const QJsonObject& status) { ShowFeederStatus(status); });
    Guard::Bind(FFollower, &TControlFollower::Lost, this, [this] { ShowFeederLost(); });
    Guard::Bind(FFollower, &TControlFollower::SettingsSeen, this,
                [this](const QJsonObject& settings) { ShowFeederSettings(settings); });
    Guard::Bind(FFollower, &TControlFollower::SetAnswered, this, [this](bool ok, const QString& text) {
        // a user who may not change the service's settings is asked once for administrator rights,
        // and an elevated corvaneclockctl makes the change; the channel's rules are not widened for it
        if (!ok && text.contains(QLatin1String("may not change the settings")) && Elevation::Available()) {
            QString params = QStringLiteral("set");
            for (auto it = FPendingSet.constBegin(); it != FPendingSet.constEnd(); ++it)
                params += QLatin1Char(' ') +
                          ServiceSetup::QuoteArgument(it.key() + QLatin1Char('=') + it.value().toString());
            QString why;
            const QString ctl = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                         QStringLiteral("/corvaneclockctl.exe"));
            const int code = Elevation::Run(this, ctl, params, &why);
            if (code == 0)
                MessageBoxes::information(this, QStringLiteral("Information"),
                                          QStringLiteral("Save Completed."));
            else
                MessageBoxes::information(
                    this, QStringLiteral("Information"),
                    QStringLiteral("The service did not take the settings: %1")
                        .arg(code < 0 ? why
                                      : QStringLiteral("the elevated corvaneclockctl ended with code %1")
                                            .arg(code)));
            return;
        }
        if (ok)
            MessageBoxes::information(this, QStringLiteral("Information"), QStringLiteral("Save Completed."));
        else
            MessageBoxes::information(this, QStringLiteral("Information"),
                                      QStringLiteral("The service did not take the settings: %1").arg(text));
    });
    FFollower->Start();
}

void TCorvaneClockForm::Serve()
{
    if (FControl || OnLine([this] { return Engine->LinkHeld(); }))
        return;
    // on the line's thread, beside the engine it reads and steers
    FControl = OnLine([this] {
        auto* control = new TControlServer(Engine, QStringLiteral("corvaneclock"));
        control->Listen();
        return control;
    });
    Guard::Bind(FControl, &TControlServer::SettingsApplied, this, [this] { LoadLinkSettings(); });
}

void TCorvaneClockForm::ShowFeederStatus(const QJsonObject& status)
{
    // a program that starts feeding the line while this window feeds it too takes it over
    if (!OnLine([this] { return Engine->LinkHeld(); }) || !FFollowing) {
        FFollowing = true;
        OnLine([this, control = FControl] {
            delete control;
            Engine->HoldLink(ClockService::FeederCaption(QStringLiteral("running")));
            Engine->PortSetup();
        });
        FControl = nullptr;
    }
    const QJsonObject link = status.value(QStringLiteral("link")).toObject();
    const QString caption = ClockService::FeederCaption(link.value(QStringLiteral("status")).toString());
    OnLine([&] { Engine->HoldLink(caption); });
    const QString display = status.value(QStringLiteral("display")).toString();
    ShowTime(display.isEmpty() ? QStringLiteral("SYNC WAIT") : display);
    const QJsonObject clock = status.value(QStringLiteral("pc_clock")).toObject();
    TClockOffset offset;
    offset.measured = clock.value(QStringLiteral("offset_seconds")).isDouble();
    offset.offset = clock.value(QStringLiteral("offset_seconds")).toDouble();
    offset.error = clock.value(QStringLiteral("offset_error_seconds")).toDouble();
    offset.server = clock.value(QStringLiteral("offset_server")).toString();
    offset.disagreeing = clock.value(QStringLiteral("offset_disagreeing")).toString();
    ShowClockOffset(offset,
                    clock.value(QStringLiteral("offset_limit_seconds")).toDouble(ClockOffset::DefaultLimit));
    const QString hint = QStringLiteral("The service feeds the clocks: %1, %2")
                             .arg(display, link.value(QStringLiteral("status")).toString());
    if (hint != FFeederHint) {
        FFeederHint = hint;
        if (FTrayIcon)
            FTrayIcon->SetHint(TrayHint());
    }
}

void TCorvaneClockForm::ShowFeederLost()
{
    // this window never fed the line beside it: it goes on as it was
    if (!OnLine([this] { return Engine->LinkHeld(); }))
        return;
    FFollowing = false;
    const auto [offset, limit] = OnLine([this] {
        Engine->HoldLink(NothingFeeds);
        return std::pair(Engine->MeasuredOffset(), Engine->OffsetLimit());
    });
    ShowClockOffset(offset, limit);
    ShowTime(QStringLiteral("SYNC WAIT"));
    FFeederHint = NothingFeeds;
    if (FTrayIcon)
        FTrayIcon->SetHint(TrayHint());
}

void TCorvaneClockForm::ShowFeederSettings(const QJsonObject& settings)
{
    // the controls show what the followed line runs with, as a load shows the file
    TLinkTexts texts;
    for (const QString& key : LinkKeys())
        if (const QString value = settings.value(key).toString(); !value.isEmpty())
            texts.insert(key, value);
    FFeederSettings = JudgeLink(texts, ListedPorts(), OnLine([this] { return Engine->WorkDir(); })).Link;
    ShowLinkSettings(FFeederSettings);
    FPortSetting = texts.value(QStringLiteral("Port"));
    ComSelect->SetItemIndex(FLinkMode);
}

void TCorvaneClockForm::SaveToFeeder()
{
    // only what the user changed goes, as a save writes it: a key the file leaves out stays out, with
    // its default
    const TLinkTexts controls = LinkTexts(LinkSettings());
    const TLinkTexts followed = LinkTexts(FFeederSettings);
    QJsonObject changed;
    for (auto it = controls.constBegin(); it != controls.constEnd(); ++it)
        if (followed.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    if (changed.isEmpty()) {
        MessageBoxes::information(this, QStringLiteral("Information"), QStringLiteral("Save Completed."));
        return;
    }
    FPendingSet = changed;
    FFollower->Set(changed);
}
