// What Windows itself makes of the service's registration: the service manager's command line split
// back into the arguments it was built from, and the Application log's texts in corvaneclockd's
// message table. (Wine only pretends to keep the Application log, so the table is read here directly,
// as the Event Viewer reads it.)
#include "ServiceSetup.h"

#include <QDir>
#include <QTest>

#include <windows.h>

#include <shellapi.h>

#include "ServiceMessages.h"

namespace {

QString Daemon()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/corvaneclockd.exe");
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
                                 << "The Corvane Clock service started; its settings and logs are in <1>";
        QTest::newRow("stopped") << quint32(MSG_SERVICE_STOPPED)
                                 << "The Corvane Clock service stopped (exit code <1>).";
        QTest::newRow("link up") << quint32(MSG_LINK_UP) << "The clock link is up: <1>";
        QTest::newRow("link down") << quint32(MSG_LINK_DOWN) << "The clock link is down: <1>";
        QTest::newRow("failure") << quint32(MSG_FAILURE) << "Failure: <1>";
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
};

QTEST_GUILESS_MAIN(TestWinService)
#include "tst_winservice.moc"
