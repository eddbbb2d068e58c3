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
#include "IntegerText.h"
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

// A stored number as a start reads it (the profile's own rules): missing or unreadable, the default.
int StoredNumber(const QString& text, int def)
{
    const IntegerText::Reading n = IntegerText::Read(text.trimmed(), IntegerText::Rules::Profile);
    return n.ok() ? n.value : def;
}

// Whether a control's value says what the stored one says (the rate by its list position).
bool SameSetting(const QString& key, const QString& stored, const QString& control)
{
    if (key == QLatin1String("Baud"))
        return BaudPosition(StoredNumber(stored, TStoredSettings().Baud)) == control.toInt();
    if (key == QLatin1String("Mode") || key == QLatin1String("Raw"))
        return StoredNumber(stored, 0) == control.toInt();
    return stored == control;
}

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
    if (FControl || Engine->LinkHeld())
        return;
    FControl = new TControlServer(Engine, QStringLiteral("corvaneclock"), this);
    FControl->Listen();
    Guard::Bind(FControl, &TControlServer::SettingsApplied, this, [this] { LoadLinkSettings(); });
}

void TCorvaneClockForm::ShowFeederStatus(const QJsonObject& status)
{
    // a program that starts feeding the line while this window feeds it too takes it over
    if (!Engine->LinkHeld() || !FFollowing) {
        FFollowing = true;
        delete FControl;
        FControl = nullptr;
        Engine->HoldLink(ClockService::FeederCaption(QStringLiteral("running")));
        Engine->PortSetup();
    }
    const QJsonObject link = status.value(QStringLiteral("link")).toObject();
    const QString linkText = link.value(QStringLiteral("status")).toString();
    Engine->HoldLink(ClockService::FeederCaption(linkText));
    const QString display = status.value(QStringLiteral("display")).toString();
    ShowTime(display.isEmpty() ? QStringLiteral("SYNC WAIT") : display);
    const QString hint = QStringLiteral("The service feeds the clocks: %1, %2").arg(display, linkText);
    if (hint != FFeederHint) {
        FFeederHint = hint;
        if (FTrayIcon)
            FTrayIcon->SetHint(TrayHint());
    }
}

void TCorvaneClockForm::ShowFeederLost()
{
    // this window never fed the line beside it: it goes on as it was
    if (!Engine->LinkHeld())
        return;
    FFollowing = false;
    Engine->HoldLink(NothingFeeds);
    ShowTime(QStringLiteral("SYNC WAIT"));
    FFeederHint = NothingFeeds;
    if (FTrayIcon)
        FTrayIcon->SetHint(TrayHint());
}

void TCorvaneClockForm::ShowFeederSettings(const QJsonObject& settings)
{
    // the controls show what the followed line runs with, as a load shows the file
    FFeederSettings = settings;
    FLinkMode = StoredNumber(settings.value(QStringLiteral("Mode")).toString(), 0);
    ComSelect->SetItemIndex(FLinkMode);
    FPortSetting = settings.value(QStringLiteral("Port")).toString();
    comportsbox->setCurrentIndex(
        FPortSetting.isEmpty() ? -1 : comportsbox->findText(FPortSetting, Qt::MatchFixedString));
    BaudBox->setCurrentIndex(BaudPosition(
        StoredNumber(settings.value(QStringLiteral("Baud")).toString(), TStoredSettings().Baud)));
    EditWinSockIP->setText(settings.value(QStringLiteral("IP")).toString());
    EditWinSockPort->setText(settings.value(QStringLiteral("Socket")).toString());
    EditTCPRaw->setChecked(StoredNumber(settings.value(QStringLiteral("Raw")).toString(), 0) != 0);
}

void TCorvaneClockForm::SaveToFeeder()
{
    const int port = comportsbox->currentIndex();
    const QJsonObject controls{
        {QStringLiteral("Mode"), QString::number(FLinkMode)},
        {QStringLiteral("Port"), port >= 0 ? comportsbox->itemText(port) : FPortSetting},
        {QStringLiteral("Baud"), QString::number(BaudBox->currentIndex())},
        {QStringLiteral("IP"), EditWinSockIP->text()},
        {QStringLiteral("Socket"), EditWinSockPort->text()},
        {QStringLiteral("Raw"), EditTCPRaw->isChecked() ? QStringLiteral("1") : QStringLiteral("0")}};
    // only what the user changed goes: a key the file leaves out stays out, with its default
    QJsonObject changed;
    for (auto it = controls.constBegin(); it != controls.constEnd(); ++it)
        if (!SameSetting(it.key(), FFeederSettings.value(it.key()).toString(), it.value().toString()))
            changed.insert(it.key(), it.value());
    if (changed.isEmpty()) {
        MessageBoxes::information(this, QStringLiteral("Information"), QStringLiteral("Save Completed."));
        return;
    }
    FPendingSet = changed;
    FFollower->Set(changed);
}
