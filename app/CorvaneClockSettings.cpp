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
    // once the window is on the screen, so the bounds are kept and the inside is fitted to them then
    const QRect now = frameGeometry();
    const int top = ini.ReadInteger(Window, QStringLiteral("Top"), 0);
    const int left = ini.ReadInteger(Window, QStringLiteral("Left"), 0);
    const int width = ini.ReadInteger(Window, QStringLiteral("Width"), now.width());
    const int height = ini.ReadInteger(Window, QStringLiteral("Height"), now.height());
    FBounds->SetBounds(QRect(left, top, width, height));

    FLinkMode = ini.ReadInteger(Data, QStringLiteral("Mode"), 0);

    FSavedPort = ini.ReadString(Data, QStringLiteral("Port"), QString());
    FPortSetting = FSavedPort;
    comportsbox->setCurrentIndex(
        FSavedPort.isEmpty() ? -1 : comportsbox->findText(FSavedPort, Qt::MatchFixedString));

    const int baud = ini.ReadInteger(Data, QStringLiteral("Baud"), 7);
    BaudBox->setCurrentIndex(baud >= 0 && baud < BaudBox->count() ? baud : -1);

    EditWinSockIP->setText(ini.ReadString(Data, QStringLiteral("IP"), QString()));
    EditWinSockPort->setText(ini.ReadString(Data, QStringLiteral("Socket"), QString()));
    EditTCPRaw->setChecked(ini.ReadBool(Data, QStringLiteral("Raw"), false));
    FDebug = ini.ReadBool(Data, QStringLiteral("Debug"), false);
    // read for the file's sake only: the pacing interval stays at its fixed value
    (void)ini.ReadInteger(Data, QStringLiteral("CharSendInterval"), 0);
    // never written by a save: a file without it keeps the pacing timer's own phase
    FAlignToSecond = ini.ReadBool(Data, QStringLiteral("AlignToSecond"), false);
    // never written by a save; the command line's address takes its place
    if (!FStatusListenGiven)
        FStatusListen = ini.ReadString(QStringLiteral("Status"), QStringLiteral("Listen"), QString());
}

void TCorvaneClockForm::Save1Click(QObject*)
{
    TIniFile ini(FIniFileName);
    const QRect bounds = FBounds->Bounds();
    ini.WriteInteger(Window, QStringLiteral("Top"), bounds.top());
    ini.WriteInteger(Window, QStringLiteral("Left"), bounds.left());
    ini.WriteInteger(Window, QStringLiteral("Width"), bounds.width());
    ini.WriteInteger(Window, QStringLiteral("Height"), bounds.height());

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

    PortSetup();
    MessageBoxes::information(this, QStringLiteral("Information"), QStringLiteral("Save Completed."));
}
