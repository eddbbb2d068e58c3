/*
 * Feeds raw Telnet bytes, written as hex, into a session and compares what it sends back through
 * its callback, with no socket involved. Each table row runs through two fresh clients, once as
 * one block and once a byte at a time, so an answer that depends on how the stream was split shows
 * up. A separate test offers and requests all 256 options to find the ones the session agrees to.
 */
#include "LinkTestSupport.h"
#include "TelnetSession.h"

#include <QTest>

// The Telnet side on its own: what it answers to what a server sends, including servers that send what
// nobody agreed to.
class TestTelnetSession : public QObject
{
    Q_OBJECT

    struct Client
    {
        // Declared before the session, so it is built first and destroyed last and outlives the
        // callback that appends to it.
        QByteArray answers;
        TelnetSession session{
            [this](const char* data, size_t size) { answers.append(data, static_cast<qsizetype>(size)); }};
        void Receive(const QByteArray& bytes) { session.Receive(bytes.constData(), bytes.size()); }
    };

    static QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("answers");
        const QByteArray ttypeIs = Hex("fffa1800") + "vt100" + Hex("fff0");
        // DO 24 gets WILL 24. The SEND subnegotiation that follows then gets the name, framed by
        // IAC SB and IAC SE.
        QTest::newRow("terminal type asked for once agreed")
            << Hex("fffd18fffa1801fff0") << Hex("fffb18") + ttypeIs;
        // The same two commands in reverse: the early request is dropped, not kept for later, so
        // only WILL 24 comes back.
        QTest::newRow("terminal type asked for before it was agreed")
            << Hex("fffa1801fff0fffd18") << Hex("fffb18");
        QTest::newRow("a doubled IAC in the data is data") << Hex("41ffff42fffb01") << Hex("fffd01");
        QTest::newRow("commands without an option change nothing")
            << Hex("fff1fff9fff0fffb03") << Hex("fffd03");
        // No IAC SE closes the request. WILL 1 ends it and is answered with DO 1, and no terminal
        // name is sent.
        QTest::newRow("a subnegotiation cut by a command: the command counts")
            << Hex("fffd18fffa1801fffb01") << Hex("fffb18fffd01");
        // the reproducers of hostile servers
        QTest::newRow("compression is never started")
            << Hex("fffa56fff078dafbff9bf53fb90800d59e27ed") << QByteArray();
        QTest::newRow("data after a compressed stream is read as data")
            << Hex("fffa56fff078da03000000000001fffd18") << Hex("fffb18");
        QTest::newRow("MSSP is skipped, not parsed")
            << Hex("fffa4601") + QByteArray(509, 'A') + Hex("0242fff0") + Hex("fffb01") << Hex("fffd01");
        QTest::newRow("unterminated terminal type requests are not answered")
            << Hex("fffd18fffa1801fffa1801fffa1801ff20") << Hex("fffb18");
    }
    void answers()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, answers);
        Client whole;
        whole.Receive(in);
        QCOMPARE(whole.answers.toHex(' '), answers.toHex(' '));
        Client bytes;
        for (char c : in)
            bytes.Receive(QByteArray(1, c));
        QCOMPARE(bytes.answers.toHex(' '), answers.toHex(' '));
    }

    void onlyAcceptedOptionsComeOn()
    {
        Client c;
        QByteArray in;
        // WILL and DO for each option, six bytes a round and 1536 in all.
        for (int opt = 0; opt < 256; ++opt)
            in += Bytes({255, 251, opt, 255, 253, opt});
        c.Receive(in);
        for (int opt = 0; opt < 256; ++opt) {
            const auto o = static_cast<unsigned char>(opt);
            QCOMPARE(c.session.HimEnabled(o), opt == 0 || opt == 1 || opt == 3);
            QCOMPARE(c.session.UsEnabled(o), opt == 0 || opt == 24);
        }
        // Every WILL and every DO gets one three-byte answer, a yes or a refusal, so both
        // directions have the same length.
        QVERIFY(c.answers.size() == in.size());
    }
};

QTEST_GUILESS_MAIN(TestTelnetSession)
#include "tst_telnetsession.moc"
