#include "VersionInfo.h"

#include <QDir>

#include <string>

#include <windows.h>

namespace {
// the wide calls: the program's folder may hold characters outside the ANSI code page
std::wstring WidePath(const QString& file)
{
    return QDir::toNativeSeparators(file).toStdWString();
}
} // namespace

quint32 TVersionResource::InfoSize(const QString& file)
{
    DWORD handle = 0;
    return GetFileVersionInfoSizeW(WidePath(file).c_str(), &handle);
}

bool TVersionResource::Load(const QString& file, quint32 size)
{
    m_block = QByteArray(static_cast<qsizetype>(size), '\0');
    return GetFileVersionInfoW(WidePath(file).c_str(), 0, size, m_block.data()) != FALSE;
}

bool TVersionResource::QueryValue(const QString& subBlock, QString& value) const
{
    if (m_block.isEmpty())
        return false;
    void* data = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_block.constData(), subBlock.toStdWString().c_str(), &data, &length) || !data)
        return false;
    value = QString::fromWCharArray(static_cast<const wchar_t*>(data));
    return true;
}
