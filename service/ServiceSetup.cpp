#include "ServiceSetup.h"

#include "ListenAddress.h"

namespace ServiceSetup {

Registration RegisteredOptions(const QStringList& arguments)
{
    Registration registered;
    if (!arguments.isEmpty())
        registered.program = arguments.constFirst();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // "--name value" as ImagePath writes it, or "--name=value" as one may type it
        const auto value = [&](const QString& name, QString* out) {
            const QString option = QStringLiteral("--") + name;
            if (argument == option && i + 1 < arguments.size()) {
                *out = arguments.at(++i);
                return true;
            }
            if (argument.startsWith(option + QLatin1Char('='))) {
                *out = argument.mid(option.size() + 1);
                return true;
            }
            return false;
        };
        if (value(QStringLiteral("status-listen"), &registered.statusListen))
            registered.statusListenGiven = true;
        else
            value(QStringLiteral("data-dir"), &registered.dataDir);
    }
    return registered;
}

Registration Updated(const Registration& given, const Registration& registered, QString* kept)
{
    Registration updated = given;
    QStringList keeping;
    if (updated.dataDir.isEmpty() && !registered.dataDir.isEmpty()) {
        updated.dataDir = registered.dataDir;
        keeping << QStringLiteral("--data-dir ") + QuoteArgument(registered.dataDir);
    }
    if (!updated.statusListenGiven && registered.statusListenGiven) {
        updated.statusListenGiven = true;
        updated.statusListen = registered.statusListen;
        keeping << QStringLiteral("--status-listen ") + QuoteArgument(registered.statusListen);
    }
    if (kept)
        *kept = keeping.join(QStringLiteral(" and "));
    return updated;
}

QString OptionsProblem(const Registration& registration)
{
    // an empty address serves none, as at the start
    if (!registration.statusListenGiven || registration.statusListen.trimmed().isEmpty())
        return QString();
    const Monitor::ListenAddress where = Monitor::ParseListenAddress(registration.statusListen);
    if (where.ok())
        return QString();
    return QStringLiteral("--status-listen cannot be used: %1").arg(where.problem);
}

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
