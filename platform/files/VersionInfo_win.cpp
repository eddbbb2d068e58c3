#include "VersionInfo.h"

#include <QDir>

#include <windows.h>

namespace {
QByteArray AnsiPath(const QString& file)
{
    return QDir::toNativeSeparators(file).toLocal8Bit();
}
} // namespace

quint32 TVersionResource::InfoSize(const QString& file)
{
    DWORD handle = 0;
    return GetFileVersionInfoSizeA(AnsiPath(file).constData(), &handle);
}

bool TVersionResource::Load(const QString& file, quint32 size)
{
    m_block = QByteArray(static_cast<qsizetype>(size), '\0');
    return GetFileVersionInfoA(AnsiPath(file).constData(), 0, size, m_block.data()) != FALSE;
}

bool TVersionResource::QueryValue(const QString& subBlock, QString& value) const
{
    if (m_block.isEmpty())
        return false;
    void* data = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(m_block.constData(), subBlock.toLocal8Bit().constData(), &data, &length) || !data)
        return false;
    value = QString::fromLocal8Bit(static_cast<const char*>(data));
    return true;
}
