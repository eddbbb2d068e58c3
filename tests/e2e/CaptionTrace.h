#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

// The status captions a program wrote to its CORVANE_CAPTION_TRACE file so far, each with the wall-clock
// time in ms at which it was shown.
inline QList<QPair<qint64, QString>> ReadCaptionTrace(const QString& path)
{
    QList<QPair<qint64, QString>> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            out.append({line.left(space).toLongLong() / 1000, QString::fromLocal8Bit(line.mid(space + 1))});
    }
    return out;
}
