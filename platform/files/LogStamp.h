#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>

class QLocale;

// Date-time stamps of the logs. In a pattern "yyyy" is the year, "mm" the month, "dd" the day, "hh" the
// hour (00-23), "nn" the minute and "ss" the second, each with leading zeros; each "/" stands for the
// user's regional date separator and each ":" for the time separator; anything else is copied.
namespace LogStamp {

QString FormatDateTime(const QString& pattern, const QDateTime& t);

// The separators in use: those of the default locale (the system's, unless the program chose
// another) unless set (tests).
QChar DateSeparator();
QChar TimeSeparator();
void SetSeparators(QChar date, QChar time);
void ResetSeparators();

// The separators a locale writes in its short date and time formats ("/" and ":" when it shows none).
QChar DateSeparatorOf(const QLocale& locale);
QChar TimeSeparatorOf(const QLocale& locale);

} // namespace LogStamp
