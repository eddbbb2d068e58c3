#include "EventGuard.h"
#include "MaskEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

class TestMaskEdit : public QObject
{
    Q_OBJECT

private slots:
    void readingTheValue_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::newRow("two digits") << "13"
                                    << "13";
        QTest::newRow("all seven positions") << "-123456"
                                             << "-123456";
        QTest::newRow("leading blank") << " 13"
                                       << " 13";
        QTest::newRow("plus sign") << "+25"
                                   << "+25";
        QTest::newRow("letter refused in the first position") << "a13"
                                                              << "13";
        QTest::newRow("letters refused in digit positions") << "1x2"
                                                            << "12";
        QTest::newRow("eighth character ignored") << "12345678"
                                                  << "1234567";
    }
    void readingTheValue()
    {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        TMaskEdit e;
        e.setFocus();
        QTest::keyClicks(&e, typed);
        QCOMPARE(e.Text(), text);
    }

    void unfilledInnerPositionReadsAsBlank()
    {
        TMaskEdit e;
        QTest::keyClicks(&e, QStringLiteral("123"));
        e.setCursorPosition(1);
        QTest::keyClick(&e, Qt::Key_Delete); // clears position 2 only
        QCOMPARE(e.Text(), QStringLiteral("1 3"));
        QVERIFY(!e.IsValid());
    }

    void setTextShowsTheValue()
    {
        TMaskEdit e;
        e.SetText(QStringLiteral("13"));
        QCOMPARE(e.Text(), QStringLiteral("13"));
        QCOMPARE(e.displayText(), QStringLiteral("13_____"));
        QVERIFY(!e.isModified());
    }

    void leavingWithTheRequiredPositionEmptyFails_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("fails");
        QTest::newRow("single character") << "1" << true;
        QTest::newRow("two characters") << "13" << false;
        QTest::newRow("sign only") << "-" << true;
    }
    void leavingWithTheRequiredPositionEmptyFails()
    {
        QFETCH(QString, typed);
        QFETCH(bool, fails);
        QStringList failures;
        Guard::SetFailureHandler([&](QObject*, const QString& m) { failures << m; });

        QWidget w;
        auto* layout = new QVBoxLayout(&w);
        auto* e = new TMaskEdit(&w);
        auto* other = new QLineEdit(&w);
        layout->addWidget(e);
        layout->addWidget(other);
        w.show();
        QApplication::setActiveWindow(&w);
        e->setFocus();
        QTest::keyClicks(e, typed);
        other->setFocus();
        QCoreApplication::processEvents();

        if (fails) {
            QCOMPARE(failures,
                     QStringList{QStringLiteral("Invalid input value.  Use escape key to abandon changes")});
            QTRY_VERIFY(e->hasFocus()); // the focus goes back into the field
        } else {
            QVERIFY(failures.isEmpty());
        }
        Guard::ClearFailureHandler();
    }

    void untouchedEmptyFieldMayBeLeft()
    {
        TMaskEdit e;
        e.ValidateEdit(); // not modified: nothing to check
        QVERIFY(!e.IsValid());
    }
};

QTEST_MAIN(TestMaskEdit)
#include "tst_maskedit.moc"
