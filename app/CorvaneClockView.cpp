// What the engine reports, shown: the time, the link status, the PC clock's state beside the time and
// in the tray icon's tooltip; and the pacing controls of Debug mode, handed to it.
#include "CorvaneClockUnit.h"

#include "IntegerText.h"
#include "TrayIcon.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace {

const QString BaseHint = QStringLiteral("Corvane Clock\rClick to Restore");

} // namespace

void TCorvaneClockForm::ShowTime(const QString& text)
{
    ClockDisp->setText(text);
}

void TCorvaneClockForm::ShowLinkStatus(const QString& text)
{
    Status->setTitle(text);
}

QString TCorvaneClockForm::TrayHint() const
{
    const QString base = FFeederHint.isEmpty() ? BaseHint : BaseHint + QLatin1Char('\r') + FFeederHint;
    if (!FClockSyncRead || FClockSync != ClockSync::State::Unsynchronised)
        return base;
    ClockSync::Reading unsynced;
    unsynced.state = FClockSync;
    return base + QLatin1Char('\r') + ClockSync::ShortText(unsynced);
}

void TCorvaneClockForm::ShowClockSync(const ClockSync::Reading& reading)
{
    ClockSyncDisp->setText(ClockSync::ShortText(reading));
    ClockSyncDisp->setToolTip(ClockSync::Detail(reading));
    // a style sheet, since the window's own style sheet overrides palettes below it
    ClockSyncDisp->setStyleSheet(reading.state == ClockSync::State::Unsynchronised
                                     ? QStringLiteral("QLabel { color: %1; }").arg(ClockSync::UnsyncedColour)
                                     : QString());

    const bool changed = !FClockSyncRead || reading.state != FClockSync;
    FClockSyncRead = true;
    FClockSync = reading.state;
    if (changed && FTrayIcon)
        FTrayIcon->SetHint(TrayHint());
}

void TCorvaneClockForm::EditCharSendTimeChange(QObject*)
{
    const IntegerText::Reading interval =
        IntegerText::Read(EditCharSendTime->Text(), IntegerText::Rules::Typed);
    if (!interval.ok() || interval.value < 10)
        return;
    const IntegerText::Reading rounds = IntegerText::Read(EditRM->text(), IntegerText::Rules::Typed);
    Engine->SetPacing(static_cast<uint32_t>(interval.value), rounds.ok() ? rounds.value : 3);
}
