// What Windows itself makes of the service's registration: the service manager's command line split
// back into the arguments it was built from, and the Application log's texts in corvaneclockd's
// message table. (Wine only pretends to keep the Application log, so the table is read here directly,
// as the Event Viewer reads it.)
#include "ServiceSetup.h"

#include <QDir>
#include <QMap>
#include <QTest>

#include <cstddef>

#include <windows.h>

#include <shellapi.h>

#include "ServiceMessages.h"

namespace {

QString Daemon()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/corvaneclockd.exe");
}

// Every text of a message table resource, by its id, as the resource holds it (MESSAGE_RESOURCE_DATA:
// blocks of consecutive ids, each entry its length, flags and text).
QMap<quint32, QString> MessageTexts(HMODULE module)
{
    QMap<quint32, QString> texts;
    const HRSRC found =
        ::FindResourceW(module, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_MESSAGETABLE));
    const HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const auto* base = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    if (!base)
        return texts;
    const auto* data = reinterpret_cast<const MESSAGE_RESOURCE_DATA*>(base);
    for (DWORD b = 0; b < data->NumberOfBlocks; ++b) {
        const MESSAGE_RESOURCE_BLOCK& block = data->Blocks[b];
        const BYTE* at = base + block.OffsetToEntries;
        for (DWORD id = block.LowId; id <= block.HighId; ++id) {
            const auto* entry = reinterpret_cast<const MESSAGE_RESOURCE_ENTRY*>(at);
            const qsizetype bytes = entry->Length - offsetof(MESSAGE_RESOURCE_ENTRY, Text);
            // flag 1: UTF-16, else the ANSI code page; padded with NULs
            QString text =
                entry->Flags & 1
                    ? QString::fromWCharArray(reinterpret_cast<const wchar_t*>(entry->Text), bytes / 2)
                    : QString::fromLocal8Bit(reinterpret_cast<const char*>(entry->Text), bytes);
            const qsizetype end = text.indexOf(QChar(0));
            if (end >= 0)
                text.truncate(end);
            texts.insert(id, text.trimmed());
            at += entry->Length;
        }
    }
    return texts;
}

} // namespace

class TestWinService : public QObject
{
    Q_OBJECT

private slots:
    void commandLineSplitsBack_data()
    {
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("status");
        QTest::newRow("plain") << "C:\\Clocks"
                               << "127.0.0.1:8080";
        QTest::newRow("blanks and a trailing backslash") << "D:\\Clock Data\\"
                                                         << "";
        QTest::newRow("quotes and backslashes") << "D:\\odd \"name\"\\x\\\\"
                                                << "a\"b\\\"c";
    }

    void commandLineSplitsBack()
    {
        QFETCH(QString, dataDir);
        QFETCH(QString, status);
        ServiceSetup::Registration r;
        r.program = "C:\\Program Files\\Corvane Clock\\bin\\corvaneclockd.exe";
        r.dataDir = dataDir;
        r.statusListenGiven = true;
        r.statusListen = status;
        const std::wstring line = ServiceSetup::ImagePath(r).toStdWString();
        int argc = 0;
        LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
        QVERIFY(argv);
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromWCharArray(argv[i]);
        ::LocalFree(argv);
        QCOMPARE(args, QStringList({r.program, "--data-dir", dataDir, "--status-listen", status}));
    }

    void messageTable_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("started") << quint32(MSG_SERVICE_STARTED)
                                 << "The Corvane Clock service started; its settings and logs are in <1>.";
        QTest::newRow("stopped") << quint32(MSG_SERVICE_STOPPED)
                                 << "The Corvane Clock service stopped (exit code <1>).";
        QTest::newRow("link up") << quint32(MSG_LINK_UP) << "The clock link is up: <1>.";
        QTest::newRow("link down") << quint32(MSG_LINK_DOWN) << "The clock link is down: <1>.";
        QTest::newRow("failure") << quint32(MSG_FAILURE) << "Failure: <1>.";
        QTest::newRow("PC clock off")
            << quint32(MSG_CLOCK_OFF) << "The PC clock, and so the clocks, is off: <1>.";
        QTest::newRow("PC clock right again")
            << quint32(MSG_CLOCK_RIGHT) << "The PC clock is right again: <1>.";
    }

    // The program file named as the log source's EventMessageFile holds every entry's text, with the
    // insertion string where the entry's text goes.
    void messageTable()
    {
        QFETCH(quint32, id);
        QFETCH(QString, text);
        const std::wstring path = QDir::toNativeSeparators(Daemon()).toStdWString();
        HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(module,
                 qPrintable(QStringLiteral("cannot load %1: %2").arg(Daemon()).arg(::GetLastError())));
        wchar_t one[] = L"<1>";
        DWORD_PTR inserts[1] = {reinterpret_cast<DWORD_PTR>(one)};
        wchar_t buffer[512] = {};
        const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module,
                                         id, 0, buffer, 512, reinterpret_cast<va_list*>(inserts));
        ::FreeLibrary(module);
        QVERIFY2(n > 0,
                 qPrintable(QStringLiteral("no text for 0x%1: %2").arg(id, 8, 16).arg(::GetLastError())));
        QCOMPARE(QString::fromWCharArray(buffer, int(n)).trimmed(), text);
    }

    // Every text of the table, those added later too, is a sentence that ends with its full stop (the
    // insertion's own is dropped when an entry is written).
    void everyMessageEndsWithAFullStop()
    {
        const std::wstring path = QDir::toNativeSeparators(Daemon()).toStdWString();
        HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(module,
                 qPrintable(QStringLiteral("cannot load %1: %2").arg(Daemon()).arg(::GetLastError())));
        const QMap<quint32, QString> texts = MessageTexts(module);
        ::FreeLibrary(module);
        QVERIFY(texts.size() >= 5);
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            QVERIFY2(it.value().endsWith(QLatin1Char('.')),
                     qPrintable(
                         QStringLiteral("0x%1: %2").arg(it.key(), 8, 16, QLatin1Char('0')).arg(it.value())));
    }
};

QTEST_GUILESS_MAIN(TestWinService)
#include "tst_winservice.moc"
