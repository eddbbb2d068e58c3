/*
 * Checks the link's conversions and its Telnet session with tables of inputs and expected results.
 * Each _data method fills rows that Qt Test hands one at a time to the method of the same name
 * without the suffix, which fetches the columns by name. The error tests meet at the Winsock
 * numbers: some turn Qt or errno values into such a number, others turn the number into text. The
 * Telnet tests feed bytes to a session and collect what it sends through a callback, so what was
 * agreed in one row cannot leak into the next.
 */
#include "ApdErrors.h"
#include "SocketErrors.h"
#include "TelnetSession.h"

#include "LinkTestSupport.h"

#include <QTest>
#include <cerrno>
#include <cstring>

// Error texts, the TCP port rules and the Telnet answers, without a connection.
class TestLinkErrors : public QObject
{
    Q_OBJECT

private slots:
    void errorTextTable_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("9005") << 9005 << "Specified port is not valid";
        QTest::newRow("9007") << 9007 << "Cannot resolve destination address";
        QTest::newRow("10039") << 10039 << "The destination address is required for this operation";
        QTest::newRow("10048") << 10048 << "The address is already in use for this operation";
        QTest::newRow("10049") << 10049 << "The address is not available from this machine";
        QTest::newRow("10050") << 10050 << "The network subsystem has failed";
        QTest::newRow("10051") << 10051 << "The network is unreachable from this machine at this time";
        QTest::newRow("10052") << 10052 << "The network has been reset";
        QTest::newRow("10053") << 10053 << "The virtual circuit has been aborted due to timeout, etc";
        QTest::newRow("10054") << 10054 << "The virtual circuit has been reset by the partner";
        QTest::newRow("10055") << 10055 << "The descriptor is not a socket, or no buffer space is available";
        QTest::newRow("10057") << 10057 << "The socket is not connected";
        QTest::newRow("10058") << 10058 << "The socket has been shutdown";
        QTest::newRow("10060") << 10060 << "The operation timed out";
        QTest::newRow("10061") << 10061 << "The attempt to connect was forcibly refused";
        QTest::newRow("10064") << 10064 << "The host machine is down";
        QTest::newRow("10065") << 10065 << "The host machine is unreachable";
        // The sign is dropped before the lookup, so -10061 finds the entry of 10061.
        QTest::newRow("negative code, same entry") << -10061 << "The attempt to connect was forcibly refused";
        // 10054 + 65536 is 75590, whose low 16 bits are 10054 again, so the entry for the
        // partner's reset is found.
        QTest::newRow("beyond 16 bits wraps")
            << (10054 + 65536) << "The virtual circuit has been reset by the partner";
    }
    void errorTextTable()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(ApdErrorText(code), text);
    }

    // The fallback wording depends on the system, so it is either computed here in the same way or
    // checked only for its form.
    void codesOutsideTheTableUseTheSystemText()
    {
        // WSAEACCES is not in the table: the system's own message for "permission denied"
#ifdef Q_OS_WIN
        // from the system's message table, on one line; Windows and Wine word it differently ("An attempt
        // was made to access a socket in a way forbidden by its access permissions." / "Access denied.")
        const QString text = ApdErrorText(10013);
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')));
#else
        QCOMPARE(ApdErrorText(10013), QString::fromLocal8Bit(std::strerror(EACCES)));
#endif
        // The sign is ignored on the fallback path too, not only in the table.
        QCOMPARE(ApdErrorText(-10013), ApdErrorText(10013));
        // Without this the comparison above would also pass if both sides were empty.
        QVERIFY(!ApdErrorText(10013).isEmpty());
        // a code the system does not know gives an empty text
        QCOMPARE(ApdErrorText(12345), QString());
#ifdef Q_OS_WIN
        // Windows has one for 0 too ("The operation completed successfully.", Wine's "Success.")
        QVERIFY(!ApdErrorText(0).isEmpty());
#else
        // strerror has a text for 0 as well, so 0 has to be caught before the system is asked.
        QCOMPARE(ApdErrorText(0), QString());
#endif
    }

    void systemTextIsCleanedToOneLine_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        // The CR LF pair becomes one blank, and that blank stays: the text is not trimmed at its
        // end.
        QTest::newRow("line break at the end") << "Access denied.\r\n"
                                               << "Access denied. ";
        // The tab gives one blank, and the four break characters in a row together give only one
        // more.
        QTest::newRow("tabs and breaks inside") << "a\tb\r\n\r\nc"
                                                << "a b c";
        QTest::newRow("runs of blanks") << "a    b"
                                        << "a b";
        QTest::newRow("plain") << "Input/output error"
                               << "Input/output error";
        QTest::newRow("cut at 255") << QString(300, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
        QTest::newRow("cut before cleaning") << (QString(254, QLatin1Char('x')) + QStringLiteral("  y"))
                                             << (QString(254, QLatin1Char('x')) + QStringLiteral(" "));
    }
    void systemTextIsCleanedToOneLine()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(ApdCleanText(raw), clean);
    }

    void tcpPortRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("number") << "2001" << 2001;
        // Read as decimal. An octal reading of 0023 would give 19.
        QTest::newRow("leading zeros") << "0023" << 23;
        QTest::newRow("largest port") << "65535" << 65535;
        QTest::newRow("service name") << "telnet" << 23;
        QTest::newRow("blanks around") << "  3001 " << 3001;
        // 0 is the answer for a text that names no usable port, so an empty text and a literal "0"
        // look the same to the caller.
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("unknown service") << "nosuchservice" << 0;
        QTest::newRow("beyond the port range") << "70000" << 0;
        // 65559 - 65536 = 23, so narrowing to 16 bits before the range check would yield the
        // Telnet port.
        QTest::newRow("wraps to 23 if truncated") << "65559" << 0;
        QTest::newRow("negative") << "-23" << 0;
        // One letter spoils the whole text. A parser that stops at the first non-digit, as strtol
        // does, would return 23.
        QTest::newRow("digits and letters") << "23a" << 0;
    }
    void tcpPortRules()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(int(SocketErrors::TcpPort(text)), port);
    }

    // What Qt still reports by its own code (an established connection); connects are classified by the
    // system's error number below, never by a text.
    void socketErrorsInWinsockNumbers_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << 10061;
        QTest::newRow("connect time-out") << int(QAbstractSocket::SocketTimeoutError) << 10060;
        QTest::newRow("network error") << int(QAbstractSocket::NetworkError) << 10050;
        // A failed name lookup gets 9007, the number whose text is "Cannot resolve destination
        // address", and not one from the 10000 range.
        QTest::newRow("host not found") << int(QAbstractSocket::HostNotFoundError) << 9007;
        QTest::newRow("reset") << int(QAbstractSocket::RemoteHostClosedError) << 10054;
    }
    void socketErrorsInWinsockNumbers()
    {
        QFETCH(int, error);
        QFETCH(int, code);
        QCOMPARE(SocketErrors::WinsockCode(QAbstractSocket::SocketError(error)), code);
    }

#ifndef Q_OS_WIN
    void systemErrorNumbersInWinsockNumbers_data()
    {
        QTest::addColumn<int>("err");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << ECONNREFUSED << 10061;
        QTest::newRow("network unreachable") << ENETUNREACH << 10051;
        QTest::newRow("host unreachable") << EHOSTUNREACH << 10065;
        QTest::newRow("timed out") << ETIMEDOUT << 10060;
        QTest::newRow("reset") << ECONNRESET << 10054;
        QTest::newRow("host down") << EHOSTDOWN << 10064;
        // An errno without a counterpart ends at 10050, the general network failure, so a caller
        // still has a number with a text.
        QTest::newRow("no Winsock number") << ENOTTY << 10050;
    }
    void systemErrorNumbersInWinsockNumbers()
    {
        QFETCH(int, err);
        QFETCH(int, code);
        QCOMPARE(SocketErrors::WinsockFromErrno(err), code);
    }
#endif

    // Telnet: the server's negotiation is answered, never opened, and never answered twice.
    void telnetAnswersNegotiation_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        // The command bytes of the Telnet protocol. Of the options below, 0 is binary
        // transmission, 1 echo, 3 suppress go-ahead, 24 terminal type and 31 window size.
        const int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
        QTest::newRow("accepted offers") << Bytes({IAC, WILL, 0, IAC, WILL, 1, IAC, WILL, 3})
                                         << Bytes({IAC, DO, 0, IAC, DO, 1, IAC, DO, 3});
        QTest::newRow("other offers refused")
            << Bytes({IAC, WILL, 31, IAC, WILL, 24}) << Bytes({IAC, DONT, 31, IAC, DONT, 24});
        QTest::newRow("agreed requests")
            << Bytes({IAC, DO, 0, IAC, DO, 24}) << Bytes({IAC, WILL, 0, IAC, WILL, 24});
        // The direction matters: 1 and 3 are accepted when the server offers them but refused when
        // it asks this side for them. 24 is the other way round, and of these options only 0 is
        // agreed both ways.
        QTest::newRow("other requests refused") << Bytes({IAC, DO, 1, IAC, DO, 3, IAC, DO, 31})
                                                << Bytes({IAC, WONT, 1, IAC, WONT, 3, IAC, WONT, 31});
        // The session remembers what it agreed to. Two ends that answered each repeat could keep
        // each other busy without end.
        QTest::newRow("repeated offer not answered again")
            << Bytes({IAC, WILL, 1, IAC, WILL, 1, IAC, DO, 24, IAC, DO, 24})
            << Bytes({IAC, DO, 1, IAC, WILL, 24});
        // Switching off an agreed option is confirmed once: WONT 1 gets DONT 1, and DONT 0 gets
        // WONT 0.
        QTest::newRow("withdrawal of an agreed option")
            << Bytes({IAC, WILL, 1, IAC, WONT, 1, IAC, DO, 0, IAC, DONT, 0})
            << Bytes({IAC, DO, 1, IAC, DONT, 1, IAC, WILL, 0, IAC, WONT, 0});
        // Nothing changes here, so nothing is said.
        QTest::newRow("withdrawal of an option that was off")
            << Bytes({IAC, WONT, 1, IAC, DONT, 24}) << QByteArray();
        // In the subnegotiation the 1 asks for the name, and the 0 in the reply marks the name
        // that follows.
        QTest::newRow("terminal type")
            << Bytes({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE})
            << (Bytes({IAC, WILL, 24, IAC, SB, 24, 0}) + "vt100" + Bytes({IAC, SE}));
        QTest::newRow("terminal type never agreed") << Bytes({IAC, SB, 24, 1, IAC, SE}) << QByteArray();
        // Only the two negotiation answers go out. The request for the name comes after the
        // withdrawal and is ignored.
        QTest::newRow("terminal type withdrawn")
            << Bytes({IAC, DO, 24, IAC, DONT, 24, IAC, SB, 24, 1, IAC, SE})
            << Bytes({IAC, WILL, 24, IAC, WONT, 24});
        QTest::newRow("data is dropped") << QByteArray("login: ") << QByteArray();
    }
    void telnetAnswersNegotiation()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QByteArray sent;
        // The callback holds a reference to this buffer, so it is declared before the session and
        // outlives it.
        TelnetSession telnet([&](const char* data, size_t size) { sent.append(data, qsizetype(size)); });
        // split in two to see that answers do not depend on how the bytes arrive
        const qsizetype half = in.size() / 2;
        // In the row of three offers, 9 bytes, half is 4, so the first call ends right after the
        // second IAC. The session has to keep its place within a command between calls.
        telnet.Receive(in.constData(), size_t(half));
        telnet.Receive(in.constData() + half, size_t(in.size() - half));
        // Hex with blanks keeps the unprintable bytes readable when a row fails.
        QCOMPARE(sent.toHex(' '), out.toHex(' '));
    }

    void telnetEncodesOutput()
    {
        TelnetSession telnet([](const char*, size_t) {});
        // Encode writes up to two bytes and returns how many, so the buffer has to hold two.
        char out[2];
        QCOMPARE(telnet.Encode('X', -1, out), 1);
        QCOMPARE(out[0], 'X');
        QCOMPARE(telnet.Encode(0xFF, -1, out), 2);
        QCOMPARE(QByteArray(out, 2), QByteArray("\xFF\xFF", 2));
        // A bare carriage return is padded with a NUL. The expected array needs its explicit
        // length, or it would end at that NUL.
        QCOMPARE(telnet.Encode('\r', -1, out), 2);
        QCOMPARE(QByteArray(out, 2), QByteArray("\r\0", 2));
        // The second argument is the character that follows: a line feed completes the pair, so no
        // NUL is added.
        QCOMPARE(telnet.Encode('\r', '\n', out), 1);
        // once binary transmission is agreed, a carriage return goes as it is; 0xFF is still doubled
        const char doBinary[] = {char(255), char(253), char(0)};
        // The session agrees to this request by itself, and that agreement changes the encoding
        // from here on.
        telnet.Receive(doBinary, sizeof doBinary);
        QCOMPARE(telnet.Encode('\r', -1, out), 1);
        QCOMPARE(telnet.Encode(0xFF, -1, out), 2);
    }
};

QTEST_GUILESS_MAIN(TestLinkErrors)
#include "tst_linkerrors.moc"
