// Loading and saving the settings file.
#include "CorvaneClockUnit.h"

#include "IniFile.h"
#include "MessageBox.h"
#include "WindowBounds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {
const QString Window = QStringLiteral("Window");
} // namespace

void TCorvaneClockForm::LoadSettings()
{
    const TIniFile ini(FIniFileName);

    // the file holds the outer bounds, frame included; the window manager tells the frame's size only
    // once the window is on the screen, so the bounds are kept and the inside is fitted to them then.
    // Without a saved size the window keeps its designed inside: the least size, frame added.
    const QRect now = frameGeometry();
    const int top = ini.ReadInteger(Window, QStringLiteral("Top"), 0);
    const int left = ini.ReadInteger(Window, QStringLiteral("Left"), 0);
    const int width = ini.ReadInteger(Window, QStringLiteral("Width"), now.width());
    const int height = ini.ReadInteger(Window, QStringLiteral("Height"), now.height());
    FBounds->SetBounds(QRect(left, top, width, height));

    LoadLinkSettings();
}

void TCorvaneClockForm::LoadLinkSettings()
{
    // "[Data]" (and "[Status]", which the engine alone uses) into the controls
    const QStringList ports = ListedPorts();
    const TSettingsReading data = OnLine([&] { return Engine->LoadSettings(ports); });
    ShowLinkSettings(data.Link);
    // as the file names it, which a save keeps while no port is chosen, even one that names none
    FPortSetting = ReadLinkTexts(FIniFileName).value(QStringLiteral("Port"));
    FSavedPort = FPortSetting;
    FDebug = data.Debug;
}

void TCorvaneClockForm::ShowLinkSettings(const TLinkSettings& link)
{
    FLinkMode = link.Kind;
    FPortSetting = link.PortNumber > 0 ? QStringLiteral("COM%1").arg(link.PortNumber) : QString();
    comportsbox->setCurrentIndex(
        FPortSetting.isEmpty() ? -1 : comportsbox->findText(FPortSetting, Qt::MatchFixedString));
    // the rate as the list shows it; none when it is not in the list
    BaudBox->setCurrentIndex(BaudRates().indexOf(QString::number(link.Baud)));
    EditWinSockIP->setText(link.Host);
    EditWinSockPort->setText(link.Service);
    EditTCPRaw->setChecked(!link.Telnet);
}

void TCorvaneClockForm::Save1Click(QObject*)
{
    TIniFile ini(FIniFileName);
    const QRect bounds = FBounds->Bounds();
    ini.WriteInteger(Window, QStringLiteral("Top"), bounds.top());
    ini.WriteInteger(Window, QStringLiteral("Left"), bounds.left());
    ini.WriteInteger(Window, QStringLiteral("Width"), bounds.width());
    ini.WriteInteger(Window, QStringLiteral("Height"), bounds.height());
    // the window's place stays in its own file; the link of a line another program feeds is that
    // program's
    if (FFollower && FFollowing) {
        SaveToFeeder();
        return;
    }

    // with no port selected (the saved one is not present yet) the saved one stays: a save never erases
    // a port the user did not change
    const TLinkSettings link = LinkSettings();
    TLinkTexts texts = LinkTexts(link);
    if (link.PortNumber == 0)
        texts.insert(QStringLiteral("Port"), FPortSetting);
    else
        FPortSetting = texts.value(QStringLiteral("Port"));
    WriteLinkTexts(FIniFileName, texts);

    // the saved settings take effect at once
    PassSettings();
    OnLine([this] { Engine->PortSetup(); });
    MessageBoxes::information(this, QStringLiteral("Information"), QStringLiteral("Save Completed."));
}
