// The Communications tab: the link kind, the device-server presets, and the link settings its
// controls hold, handed to the engine whenever one of them changes.
#include "CorvaneClockUnit.h"

#include "SerialDevices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>

void TCorvaneClockForm::ComSelectClick(QObject*)
{
    FLinkMode = ComSelect->ItemIndex();
    if (FLinkMode == 0 || FLinkMode == -1) {
        ComPortSetup->setVisible(true);
        WinSockSetup->setVisible(false);
    } else if (FLinkMode == 1) {
        ComPortSetup->setVisible(false);
        WinSockSetup->setVisible(true);
    }
    // the running link is not touched: the engine takes the new kind at its next set-up, and its next
    // connect follows it as it follows the radio group
    PassSettings();
}

void TCorvaneClockForm::SetDefaultPortClick(QObject*)
{
    switch (SetDefaultPort->ItemIndex()) {
    case 0:
        EditWinSockPort->setText(QStringLiteral("2001"));
        EditTCPRaw->setChecked(false);
        break;
    case 1:
        EditWinSockPort->setText(QStringLiteral("3001"));
        EditTCPRaw->setChecked(true);
        break;
    case 2:
        EditWinSockPort->setText(QStringLiteral("10001"));
        EditTCPRaw->setChecked(false);
        break;
    default:
        return;
    }
    // cleared so that the same preset can be chosen again
    SetDefaultPort->SetItemIndex(-1);
}

TLinkSettings TCorvaneClockForm::LinkSettings() const
{
    TLinkSettings s;
    s.Kind = FLinkMode;
    // the selected item; text typed into a box that selects no item is not taken, and with none selected
    // the saved port is the one to wait for
    if (comportsbox->currentIndex() >= 0) {
        s.PortNumber = SerialDevices::PortNumber(comportsbox->itemText(comportsbox->currentIndex()));
        s.PortListed = s.PortNumber > 0;
    } else {
        s.PortNumber = SerialDevices::PortNumber(FPortSetting);
    }
    const int baudIndex = BaudBox->currentIndex();
    s.Baud = baudIndex != -1 && baudIndex < BaudBox->count() ? BaudBox->itemText(baudIndex).toInt() : 0;
    s.Host = EditWinSockIP->text();
    s.Service = EditWinSockPort->text();
    s.Telnet = !EditTCPRaw->isChecked();
    return s;
}

void TCorvaneClockForm::PassSettings()
{
    // the controls go before the engine when the window is destroyed
    if (!Engine)
        return;
    const TLinkSettings settings = LinkSettings();
    OnLine([&] { Engine->SetSettings(settings); });
}
