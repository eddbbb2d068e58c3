// The Help menu: About box and web page.
#include "CorvaneClockUnit.h"

#include "Clock.h"
#include "LogStamp.h"
#include "MessageBox.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

constexpr qint64 MsecsPerDay = 24LL * 60 * 60 * 1000;

// A local date-time as a count of milliseconds on the wall clock: a daylight-saving change or a clock
// set back moves the uptime by just that amount.
qint64 WallClockMsecs(const QDateTime& t)
{
    return QDateTime(t.date(), t.time(), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

QString TCorvaneClockForm::AboutText() const
{
    qint64 uptime = WallClockMsecs(Clock::currentDateTime()) -
                    WallClockMsecs(OnLine([this] { return Engine->StartTime(); }));
    if (uptime < 0)
        uptime = -uptime; // the clock was set back
    const qint64 days = uptime / MsecsPerDay;
    // the time within the day of uptime, written as the logs write times (the locale's separator)
    const QTime withinDay = QTime::fromMSecsSinceStartOfDay(static_cast<int>(uptime % MsecsPerDay));
    const QString timePart =
        LogStamp::FormatDateTime(QStringLiteral("hh:nn:ss"), QDateTime(QDate(2000, 1, 1), withinDay));

    const QChar cr(13);
    return FCompanyName + cr + QStringLiteral("Clock Sync Program ") + FVersionText + QLatin1Char(' ') + cr +
           QStringLiteral("Uptime: ") + QString::number(days) + QStringLiteral(" Days ") + timePart + cr;
}

void TCorvaneClockForm::About1Click(QObject*)
{
    MessageBoxes::information(this, QStringLiteral("Information"), AboutText());
}

void TCorvaneClockForm::WebSite1Click(QObject*)
{
    // whether a browser took the address is not looked at
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://" CORVANE_WEB_HOST "/CorvaneClock/")));
}
