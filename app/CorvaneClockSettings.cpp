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
const QString Data = QStringLiteral("Data");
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
    const TStoredSettings data = Engine->LoadSettings();
    FLinkMode = data.Mode;

    FSavedPort = data.Port;
    FPortSetting = FSavedPort;
    comportsbox->setCurrentIndex(
        FSavedPort.isEmpty() ? -1 : comportsbox->findText(FSavedPort, Qt::MatchFixedString));

    // a position as the save writes it, or the rate itself as written by hand; the save writes the position
    BaudBox->setCurrentIndex(BaudPosition(data.Baud));

    EditWinSockIP->setText(data.IP);
    EditWinSockPort->setText(data.Socket);
    EditTCPRaw->setChecked(data.Raw);
    FDebug = data.Debug;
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

    ini.WriteInteger(Data, QStringLiteral("Mode"), FLinkMode);
    // with no port selected (the saved one is not present yet) the saved one stays: a save never erases
    // a port the user did not change
    const int port = comportsbox->currentIndex();
    const QString portName = port >= 0 ? comportsbox->itemText(port) : FPortSetting;
    ini.WriteString(Data, QStringLiteral("Port"), portName);
    FPortSetting = portName;
    ini.WriteInteger(Data, QStringLiteral("Baud"), BaudBox->currentIndex());
    ini.WriteString(Data, QStringLiteral("IP"), EditWinSockIP->text());
    ini.WriteString(Data, QStringLiteral("Socket"), EditWinSockPort->text());
    ini.WriteBool(Data, QStringLiteral("Raw"), EditTCPRaw->isChecked());

    // the saved settings take effect at once
    PassSettings();
    Engine->PortSetup();
    MessageBoxes::information(this, QStringLiteral("Information"), QStringLiteral("Save Completed."));
}
