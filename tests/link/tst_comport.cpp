// The serial side of the link on Windows, through a COM port that is one end of a null-modem cable
// (tests/link/nullmodem.py joins two pseudo-terminals under Wine); the other end is read with the
// system's own calls.
#include "ApdWinsockPort.h"
#include "LinkTestSupport.h"
#include "SerialDevices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <windows.h>

namespace {

// The far end of the cable, opened and read with plain Win32 calls.
class FarEnd
{
public:
    explicit FarEnd(int n)
    {
        const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
        m_handle =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        // a read ends after at most 100 ms, whatever has come by then
        COMMTIMEOUTS t = {};
        t.ReadTotalTimeoutConstant = 100;
        ::SetCommTimeouts(m_handle, &t);
    }
    ~FarEnd()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }

    // Reads until `size` bytes have come or 20 s have passed; the writer's event loop runs meanwhile, as
    // the serial port writes from it.
    QByteArray Read(int size)
    {
        QByteArray got;
        QDeadlineTimer deadline(20000);
        while (got.size() < size && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            char buffer[256];
            DWORD n = 0;
            if (!::ReadFile(m_handle, buffer, DWORD(qMin<int>(sizeof buffer, size - int(got.size()))), &n,
                            nullptr))
                break;
            got.append(buffer, n);
        }
        return got;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

} // namespace

class TestComPort : public QObject
{
    Q_OBJECT

    int m_ours = 0;
    int m_theirs = 0;

private slots:
    void initTestCase()
    {
        const QStringList cable = qEnvironmentVariable("CORVANE_NULL_MODEM").split(QLatin1Char(' '));
        if (cable.size() != 2)
            QSKIP("needs the two COM ports of tests/link/nullmodem.py (its CTest entry starts it)");
        m_ours = cable[0].toInt();
        m_theirs = cable[1].toInt();
    }

    // What the port writes, paced character by character, arrives at the far end as it was.
    void charactersReachTheFarEnd()
    {
        FarEnd end(m_theirs);
        QVERIFY(end.IsValid());
        TApdWinsockPort port;
        port.SetDeviceLayer(dlWin32);
        port.SetComNumber(m_ours);
        port.SetBaud(9600);
        QCOMPARE(OpenFailure(port), QStringLiteral("<opened>"));
        const QByteArray frame = "X14050900" + QByteArray(1, '\r');
        for (char c : frame)
            port.PutChar(c);
        QCOMPARE(end.Read(int(frame.size())), frame);
        port.SetOpen(false);
        QVERIFY(!port.Open());
    }

    // A port held by this program counts as present, whatever the system's list makes of it.
    void portHeldHereIsPresent()
    {
        TApdWinsockPort port;
        port.SetDeviceLayer(dlWin32);
        port.SetComNumber(m_ours);
        QCOMPARE(OpenFailure(port), QStringLiteral("<opened>"));
        QVERIFY(SerialDevices::PortPresent(m_ours));
        port.SetOpen(false);
    }

    // A port that is not held is present when the system's list of serial devices has it.
    void portInTheSystemsList()
    {
        if (RunningUnderWine() && !SerialDevices::PortPresent(m_theirs))
            QSKIP("Wine's list of serial devices has only the ports it made itself at start (COM1 for "
                  "/dev/ttyS0), not a dosdevices link");
        QVERIFY(SerialDevices::PortPresent(m_theirs));
    }

    // A port number with no device behind it fails the open with the missing port's text.
    void missingPortFailsTheOpen()
    {
        int missing = 50;
        while (missing > 0 && FarEnd(missing).IsValid())
            --missing;
        QVERIFY(missing > 0);
        TApdWinsockPort port;
        port.SetDeviceLayer(dlWin32);
        port.SetComNumber(missing);
        QCOMPARE(OpenFailure(port), QStringLiteral("ie_BadId - Specified comport doesn't exist"));
        QVERIFY(!port.Open());
        QVERIFY(!SerialDevices::PortPresent(missing));
    }
};

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
