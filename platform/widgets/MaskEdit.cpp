/*
 * Keeps the input in shape in three steps: the mask limits each position, the key handler narrows
 * the first one, and leaving the field checks that the second holds a digit. The modified flag
 * ties them together: SetText and an Escape that undoes both clear it, so such text is not
 * validated on leaving.
 */
#include "MaskEdit.h"

#include "EventGuard.h"
#include "Failure.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

namespace {
constexpr int Positions = 7;
const QChar Blank = QLatin1Char('_');
} // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent)
{
    // x: any character, optional (narrowed to digit, blank or sign below); 9: digit required;
    // 0: digit optional
    setInputMask(QStringLiteral("x900000;_"));
    setMaxLength(Positions);
}

QString TMaskEdit::Text() const
{
    // A shown "_12____" loses its tail to become "_12", then reads as " 12".
    QString shown = displayText().left(Positions);
    while (shown.endsWith(Blank))
        shown.chop(1);
    shown.replace(Blank, QLatin1Char(' '));
    return shown;
}

void TMaskEdit::SetText(const QString& text)
{
    setText(text);
    setModified(false);
}

bool TMaskEdit::IsValid() const
{
    const QString shown = displayText();
    return shown.size() >= 2 && shown[1].isDigit();
}

void TMaskEdit::ValidateEdit()
{
    if (!isModified() || IsValid())
        return;
    QApplication::beep();
    // the focus goes back once the focus change in progress has finished
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    throw EValidationFailure(QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
}

void TMaskEdit::keyPressEvent(QKeyEvent* e)
{
    const QString t = e->text();
    if (t.size() == 1 && t[0].isPrint() && cursorPosition() == 0 && !hasSelectedText()) {
        const QChar c = t[0];
        if (!(c.isDigit() || c == QLatin1Char(' ') || c == QLatin1Char('+') || c == QLatin1Char('-'))) {
            e->ignore();
            return;
        }
    }
    // In an unmodified edit Escape goes on to the base class.
    if (e->key() == Qt::Key_Escape && isModified()) {
        undo();
        setModified(false);
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TMaskEdit::focusOutEvent(QFocusEvent* e)
{
    // The base class finishes its part first, because ValidateEdit may throw.
    QLineEdit::focusOutEvent(e);
    Guard::Run(this, [this] { ValidateEdit(); });
}
