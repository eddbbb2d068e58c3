#pragma once

#include <QStringView>

// The one reader of integers written as text. Each place that reads a number names its rules.
namespace IntegerText {

enum class Rules
{
    // A profile file's value, already stripped of blanks and quotes: optional sign, then decimal, or
    // hexadecimal after "0x", "0X" or "$"; 32 bits, hexadecimal filling them ("$FFFFFFFF" is -1).
    Profile,
    // A number listed in one of the window's boxes (a baud rate, a port's number): blanks around it
    // allowed, optional sign, decimal, 32 bits.
    Listed,
    // A number typed in a pacing edit: leading spaces allowed, optional sign, decimal, nothing after
    // the digits, 32 bits.
    Typed,
    // A TCP port number: decimal digits only, 0 to 65535.
    Port,
};

enum class Status
{
    Ok,
    NotANumber,
    OutOfRange
};

struct Reading
{
    Status status = Status::NotANumber;
    int value = 0;

    bool ok() const { return status == Status::Ok; }
};

Reading Read(QStringView text, Rules rules);

} // namespace IntegerText
