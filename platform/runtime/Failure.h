#pragma once

#include <QString>
#include <stdexcept>

// The program's failures are exceptions carrying the text that ends up in the exception log.
class EFailure : public std::runtime_error
{
public:
    explicit EFailure(const QString& message) : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString Message() const { return m_message; }

private:
    QString m_message;
};

// Raised by the link component (open failures, output buffer full, device write failed).
class EApdException : public EFailure
{
public:
    using EFailure::EFailure;
};

// Raised when an edit is left with input its mask does not accept.
class EValidationFailure : public EFailure
{
public:
    using EFailure::EFailure;
};

// Message text of any exception, as the failure handler logs it.
QString FailureMessage(const std::exception& e);
