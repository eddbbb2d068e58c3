#pragma once

#include <QLineEdit>

// The pacing-interval edit: seven positions, the first an optional digit, blank or sign, the second a
// required digit, the rest optional digits; "_" marks unfilled positions. Text() drops the unfilled
// positions at the end and reads any other unfilled one as a blank. Leaving the edit after changing it
// with the required position empty beeps, keeps the focus and raises a validation failure.
class TMaskEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    // True when the required position is filled.
    bool IsValid() const;
    // Throws EValidationFailure when the edit was changed and is not valid.
    void ValidateEdit();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
};
