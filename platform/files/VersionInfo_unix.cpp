#include "VersionInfo.h"

#include <QByteArrayMatcher>
#include <QFile>

namespace {

// The markers are put together at run time, so that the reader's own code never holds them whole and
// only the block that the build embedded can match.
QByteArray BeginMarker()
{
    return QByteArray("VS_VERSION_INFO") + QByteArray("{\n");
}

QByteArray EndMarker()
{
    return QByteArray("}") + QByteArray("VS_VERSION_INFO\n");
}

// The embedded block of the file, markers included; empty when it has none.
QByteArray FindBlock(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray copy;
    const qint64 size = f.size();
    const char* data = reinterpret_cast<const char*>(f.map(0, size));
    if (!data) {
        copy = f.readAll();
        data = copy.constData();
    }
    const qsizetype length = data == copy.constData() ? copy.size() : static_cast<qsizetype>(size);
    const QByteArray begin = BeginMarker();
    const QByteArray end = EndMarker();
    const qsizetype from = QByteArrayMatcher(begin).indexIn(data, length);
    if (from < 0)
        return {};
    const qsizetype to = QByteArrayMatcher(end).indexIn(data, length, from + begin.size());
    if (to < 0)
        return {};
    return QByteArray(data + from, to + end.size() - from);
}

} // namespace

quint32 TVersionResource::InfoSize(const QString& file)
{
    return static_cast<quint32>(FindBlock(file).size());
}

bool TVersionResource::Load(const QString& file, quint32 size)
{
    m_block = QByteArray(static_cast<qsizetype>(size), '\0');
    const QByteArray block = FindBlock(file);
    if (block.isEmpty())
        return false;
    m_block.replace(0, qMin<qsizetype>(block.size(), m_block.size()), block.left(m_block.size()));
    return true;
}

bool TVersionResource::QueryValue(const QString& subBlock, QString& value) const
{
    const QByteArray wanted = subBlock.toLatin1() + '=';
    const QByteArray text = m_block.left(m_block.indexOf('\0') < 0 ? m_block.size() : m_block.indexOf('\0'));
    for (const QByteArray& line : text.split('\n')) {
        if (line.size() >= wanted.size() &&
            line.left(wanted.size()).compare(wanted, Qt::CaseInsensitive) == 0) {
            value = QString::fromLatin1(line.mid(wanted.size()));
            return true;
        }
    }
    return false;
}
