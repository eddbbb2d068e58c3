// The list of serial ports present.
#include "CorvaneClockUnit.h"

#include "SerialDevices.h"

#include <QComboBox>

// Rebuilds the list from the ports present, after which the callers select by name: a refresh
// looks for FSavedPort, an appeared port for FPortSetting. A changed selection runs PassSettings.
void TCorvaneClockForm::GetSystemComPorts()
{
    comportsbox->clear();
    for (int n : SerialDevices::PresentPorts())
        comportsbox->addItem(QStringLiteral("COM%1").arg(n));
    // Undoes the automatic selection of the first item added.
    comportsbox->setCurrentIndex(-1);
    comportsbox->setEditText(QString());
}

void TCorvaneClockForm::RefreshComListClick(QObject*)
{
    GetSystemComPorts();
    // Case is ignored but the whole text must match: com3 finds COM3, not COM30.
    comportsbox->setCurrentIndex(comportsbox->findText(FSavedPort, Qt::MatchFixedString));
    if (comportsbox->currentIndex() < 0)
        comportsbox->setEditText(QString());
}

void TCorvaneClockForm::ShowAppearedPort()
{
    GetSystemComPorts();
    comportsbox->setCurrentIndex(comportsbox->findText(FPortSetting, Qt::MatchFixedString));
    if (comportsbox->currentIndex() < 0)
        comportsbox->setEditText(QString());
}

QStringList TCorvaneClockForm::ListedPorts() const
{
    QStringList ports;
    for (int i = 0; i < comportsbox->count(); ++i)
        ports << comportsbox->itemText(i);
    return ports;
}
