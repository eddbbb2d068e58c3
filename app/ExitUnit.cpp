#include "ExitUnit.h"

#include "DesignFont.h"
#include "EventGuard.h"
#include "Timer.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <optional>

TExitForm* ExitForm = nullptr;

namespace {

std::optional<int> NextAnswer;

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int left)
{
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(left, 56, 75, 25);
    // No default button: Enter presses the focused button and nothing else (see keyPressEvent).
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

TExitForm::TExitForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ExitForm"));
    setWindowTitle(QStringLiteral("Confirm"));
    // fixed dialog border: a close button, no minimise or maximise button, not sizeable
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(370, 93);
    setSizeGripEnabled(false);
    move(192, 114);
    setFont(DesignSansSerif(11));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 16, 32, 32);

    Label1 = new QLabel(QStringLiteral("Are you sure you want to Exit the program?"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(56, 24, 303, 20);
    // a stand-in font wider than the designed one would cut the question off: shrink it into its place
    QFont question = DesignSansSerif(16);
    while (question.pixelSize() > 11 &&
           QFontMetrics(question).horizontalAdvance(Label1->text()) > Label1->width())
        question.setPixelSize(question.pixelSize() - 1);
    Label1->setFont(question);

    ExitButton = MakeButton(this, "ExitButton", "Exit", 64);
    MinimizeButton = MakeButton(this, "MinimizeButton", "Minimize", 160);
    NoButton = MakeButton(this, "NoButton", "Cancel", 256);
    setTabOrder(ExitButton, MinimizeButton);
    setTabOrder(MinimizeButton, NoButton);

    // the user is promised 5 full seconds to answer
    TimeOutTImer = new TTimer(this, 5000, Qt::PreciseTimer);
    TimeOutTImer->setObjectName(QStringLiteral("TimeOutTImer"));

    Guard::Bind(ExitButton, &QPushButton::clicked, this, [this] { done(ResultExit); });
    Guard::Bind(MinimizeButton, &QPushButton::clicked, this, [this] { done(ResultMinimize); });
    Guard::Bind(NoButton, &QPushButton::clicked, this, [this] { done(ResultCancel); });
    Guard::Bind(TimeOutTImer, &TTimer::OnTimer, this, [this] { TimeOutTImerTimer(TimeOutTImer); });
}

TExitForm::~TExitForm()
{
    if (ExitForm == this)
        ExitForm = nullptr;
}

int TExitForm::Run(QWidget* parent)
{
    if (NextAnswer) {
        const int answer = *NextAnswer;
        NextAnswer.reset();
        return answer;
    }
    QPointer<TExitForm> dialog = new TExitForm(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ExitForm = dialog;
    // exec() frees the dialog before it returns; a dialog destroyed under the loop answers 0, which the
    // caller treats like Cancel
    return dialog->exec();
}

void TExitForm::setNextAnswer(int result)
{
    NextAnswer = result;
}

void TExitForm::clearNextAnswer()
{
    NextAnswer.reset();
}

void TExitForm::FormShow(QObject*)
{
    const int size = 32;
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(size, size));
    NoButton->setFocus(Qt::OtherFocusReason);
    // let the style mark the focused button at once, so the user sees what Enter will press
    setAttribute(Qt::WA_KeyboardFocusChange);
    TimeOutTImer->SetEnabled(true);
}

void TExitForm::FormClose(QObject*)
{
    TimeOutTImer->SetEnabled(false);
}

void TExitForm::TimeOutTImerTimer(QObject*)
{
    TimeOutTImer->SetEnabled(false);
    done(ResultCancel);
}

void TExitForm::done(int result)
{
    Guard::Run(this, [this] { FormClose(this); });
    QDialog::done(result);
}

void TExitForm::reject()
{
    done(ResultCancel);
}

void TExitForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (e->spontaneous())
        return;
    Guard::Run(this, [this] { FormShow(this); });
}

void TExitForm::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        // no cancel button: Escape leaves the question open
        e->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            e->accept();
            button->click();
            return;
        }
        break;
    default:
        break;
    }
    QDialog::keyPressEvent(e);
}
