// What the engine reports, shown: the time, the link status, the PC clock's state and measured offset
// beside the time and in the tray icon's tooltip; and the pacing controls of Debug mode, handed to it.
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
    ShowStandby();
}

void TCorvaneClockForm::ShowStandby()
{
    // the tray tells a standby PC apart from one that feeds the clocks
    const QString standby =
        Engine ? OnLine([this] { return Engine->StandingBy() ? Engine->LinkStatus() : QString(); })
               : QString();
    if (standby != FStandbyHint) {
        FStandbyHint = standby;
        if (FTrayIcon)
            FTrayIcon->SetHint(TrayHint());
    }
}

QString TCorvaneClockForm::TrayHint() const
{
    QString hint = FFeederHint.isEmpty() ? BaseHint : BaseHint + QLatin1Char('\r') + FFeederHint;
    if (!FStandbyHint.isEmpty())
        hint += QLatin1Char('\r') + FStandbyHint;
    if (FClockSyncRead && FClockSync == ClockSync::State::Unsynchronised) {
        ClockSync::Reading unsynced;
        unsynced.state = FClockSync;
        hint += QLatin1Char('\r') + ClockSync::ShortText(unsynced);
    }
    if (FOffset.measured)
        hint += QLatin1Char('\r') + ClockOffset::ShortText(FOffset, FOffsetLimit);
    return hint;
}

void TCorvaneClockForm::ShowClockSync(const ClockSync::Reading& reading)
{
    const bool changed = !FClockSyncRead || reading.state != FClockSync;
    FClockSyncRead = true;
    FClockSync = reading.state;
    FClockSyncReading = reading;
    ShowPcClock();
    if (changed && FTrayIcon)
        FTrayIcon->SetHint(TrayHint());
}

void TCorvaneClockForm::ShowClockOffset(const TClockOffset& offset, double limit)
{
    const QString before = ClockOffset::ShortText(FOffset, FOffsetLimit);
    FOffset = offset;
    FOffsetLimit = limit;
    ShowPcClock();
    if (FTrayIcon && ClockOffset::ShortText(offset, limit) != before)
        FTrayIcon->SetHint(TrayHint());
}

void TCorvaneClockForm::ShowPcClock()
{
    // past the limit the measured offset says most; a PC clock nothing keeps right comes next; otherwise
    // the offset, once measured, says more than "synced"
    const bool past = ClockOffset::Past(FOffset, FOffsetLimit);
    const bool unsynced = FClockSyncReading.state == ClockSync::State::Unsynchronised;
    ClockSyncDisp->setText(past || (FOffset.measured && !unsynced)
                               ? ClockOffset::ShortText(FOffset, FOffsetLimit)
                               : ClockSync::ShortText(FClockSyncReading));
    QString tip = ClockSync::Detail(FClockSyncReading);
    if (FOffset.measured)
        tip += QLatin1Char('\n') + ClockOffset::ShortText(FOffset, FOffsetLimit) + QStringLiteral(", ") +
               ClockOffset::Detail(FOffset);
    ClockSyncDisp->setToolTip(tip);
    // a style sheet, since the window's own style sheet overrides palettes below it
    ClockSyncDisp->setStyleSheet(past || unsynced
                                     ? QStringLiteral("QLabel { color: %1; }").arg(ClockSync::UnsyncedColour)
                                     : QString());
}

void TCorvaneClockForm::EditCharSendTimeChange(QObject*)
{
    const IntegerText::Reading interval =
        IntegerText::Read(EditCharSendTime->Text(), IntegerText::Rules::Typed);
    if (!interval.ok() || interval.value < 10)
        return;
    const IntegerText::Reading rounds = IntegerText::Read(EditRM->text(), IntegerText::Rules::Typed);
    const auto ms = static_cast<uint32_t>(interval.value);
    const int32_t count = rounds.ok() ? rounds.value : 3;
    OnLine([&] { Engine->SetPacing(ms, count); });
}
