#include "ServiceSetup.h"

namespace ServiceSetup {

QString QuoteArgument(const QString& argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"')))
        return argument;
    QString quoted = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // backslashes before a quote are taken two for one, and the quote itself needs one
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        } else {
            quoted += QString(backslashes, QLatin1Char('\\'));
        }
        backslashes = 0;
        quoted += c;
    }
    // before the closing quote, too
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

QString ImagePath(const Registration& registration)
{
    // the program always in quotes, even without blanks: the service manager splits an unquoted path at
    // its first blank, and a later move under Program Files must not change that
    QString line = QLatin1Char('"') + registration.program + QLatin1Char('"');
    if (!registration.dataDir.isEmpty())
        line += QStringLiteral(" --data-dir ") + QuoteArgument(registration.dataDir);
    if (registration.statusListenGiven)
        line += QStringLiteral(" --status-listen ") + QuoteArgument(registration.statusListen);
    return line;
}

} // namespace ServiceSetup
