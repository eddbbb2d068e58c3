#include "IntegerText.h"

#include <QTest>
#include <limits>

using IntegerText::Rules;
using IntegerText::Status;

Q_DECLARE_METATYPE(IntegerText::Rules)
Q_DECLARE_METATYPE(IntegerText::Status)

// The rule sets differ on blanks, signs, hexadecimal and range; a port text that is no number
// must not count as out of range, since it is then looked up as a service name.
class TestIntegerText : public QObject
{
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rules>("rules");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("value");

        auto row = [](const char* name, const char* text, Rules rules, Status status, int value = 0) {
            QTest::newRow(name) << QString::fromLatin1(text) << rules << status << value;
        };
        row("profile decimal", "42", Rules::Profile, Status::Ok, 42);
        row("profile negative", "-5", Rules::Profile, Status::Ok, -5);
        row("profile plus sign", "+7", Rules::Profile, Status::Ok, 7);
        row("profile dollar hex", "$1F", Rules::Profile, Status::Ok, 31);
        row("profile 0X hex", "0XfF", Rules::Profile, Status::Ok, 255);
        row("profile hex fills 32 bits", "$FFFFFFFF", Rules::Profile, Status::Ok, -1);
        row("profile beyond 32 bits", "4294967296", Rules::Profile, Status::OutOfRange);
        row("profile decimal beyond int", "2147483648", Rules::Profile, Status::OutOfRange);
        row("profile blanks", " 42", Rules::Profile, Status::NotANumber);
        row("profile bare prefix", "0x", Rules::Profile, Status::NotANumber);
        row("profile empty", "", Rules::Profile, Status::NotANumber);
        row("listed blanks around", "  42 ", Rules::Listed, Status::Ok, 42);
        row("listed negative", "-2147483648", Rules::Listed, Status::Ok, std::numeric_limits<int>::min());
        row("listed beyond int", "2147483648", Rules::Listed, Status::OutOfRange);
        row("listed no hex", "$1F", Rules::Listed, Status::NotANumber);
        row("listed sign alone", "-", Rules::Listed, Status::NotANumber);
        row("listed blank inside", "4 2", Rules::Listed, Status::NotANumber);
        row("typed leading spaces", "   13", Rules::Typed, Status::Ok, 13);
        row("typed negative", " -4", Rules::Typed, Status::Ok, -4);
        row("typed trailing space", "13 ", Rules::Typed, Status::NotANumber);
        row("typed leading tab", "\t13", Rules::Typed, Status::NotANumber);
        row("typed space after sign", "- 4", Rules::Typed, Status::NotANumber);
        row("typed beyond int", "2147483648", Rules::Typed, Status::OutOfRange);
        row("typed lowest int", "-2147483648", Rules::Typed, Status::Ok, std::numeric_limits<int>::min());
        row("port", "3001", Rules::Port, Status::Ok, 3001);
        row("port leading zeros", "0023", Rules::Port, Status::Ok, 23);
        row("port highest", "65535", Rules::Port, Status::Ok, 65535);
        row("port beyond range", "65536", Rules::Port, Status::OutOfRange);
        row("port far beyond range", "99999999999999999999", Rules::Port, Status::OutOfRange);
        row("port no sign", "+23", Rules::Port, Status::NotANumber);
        row("port name with digits", "99999x", Rules::Port, Status::NotANumber);
        row("port service name", "telnet", Rules::Port, Status::NotANumber);
    }
    void read()
    {
        QFETCH(QString, text);
        QFETCH(Rules, rules);
        QFETCH(Status, status);
        QFETCH(int, value);
        const IntegerText::Reading n = IntegerText::Read(text, rules);
        QCOMPARE(n.status, status);
        if (status == Status::Ok)
            QCOMPARE(n.value, value);
    }
};

QTEST_GUILESS_MAIN(TestIntegerText)
#include "tst_integertext.moc"
