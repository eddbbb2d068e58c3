/*
 * Separates a client's Telnet byte stream into user data and commands, and builds the replies the
 * server owes. feed() runs a state machine one byte at a time; the state, the pending command
 * bytes and the option tables persist between calls, so a command may be split across reads at any
 * point. Completed commands are logged with a readable text, and a reply is appended right behind
 * the command that caused it. Nothing here writes to a socket, so outgoing entries are the
 * caller's to send. opening() comes before the client's bytes are fed, since it marks the options
 * whose answers are expected.
 */
#include "TelnetServerCodec.h"

#include <cstdio>

namespace Sim {

using namespace Telnet;

namespace {

std::string verbName(unsigned char v)
{
    switch (v) {
    case SE:
        return "SE";
    case NOP:
        return "NOP";
    case 242:
        return "DM";
    case 243:
        return "BRK";
    case 244:
        return "IP";
    case 245:
        return "AO";
    case 246:
        return "AYT";
    case 247:
        return "EC";
    case 248:
        return "EL";
    case 249:
        return "GA";
    case SB:
        return "SB";
    case WILL:
        return "WILL";
    case WONT:
        return "WONT";
    case DO:
        return "DO";
    case DONT:
        return "DONT";
    case IAC:
        return "IAC";
    default:
        return std::to_string(v);
    }
}

// The double quote is rejected because describe() puts the text in quotes. Looping as unsigned
// char makes bytes from 128 up fail the upper bound instead of turning negative where char is
// signed.
bool printable(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 32 || c > 126 || c == '"')
            return false;
    return true;
}

} // namespace

std::string TelnetCommand::hex() const
{
    std::string out;
    char buf[4];
    // The unsigned loop variable keeps 0xFF at two digits; a negative char would be widened to
    // FFFFFFFF and cut short by the four-byte buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

std::string TelnetServerCodec::optionName(unsigned char option)
{
    switch (option) {
    case BINARY:
        return "BINARY";
    case ECHO:
        return "ECHO";
    case SGA:
        return "SUPPRESS-GO-AHEAD";
    case 5:
        return "STATUS";
    case 6:
        return "TIMING-MARK";
    case TTYPE:
        return "TERMINAL-TYPE";
    case NAWS:
        return "NAWS";
    case 32:
        return "TERMINAL-SPEED";
    case 33:
        return "TOGGLE-FLOW-CONTROL";
    case 34:
        return "LINEMODE";
    case 35:
        return "X-DISPLAY-LOCATION";
    case 36:
        return "ENVIRON";
    case 39:
        return "NEW-ENVIRON";
    case 44:
        return "COM-PORT-OPTION";
    default:
        return std::to_string(option);
    }
}

TelnetServerCodec::SubBody TelnetServerCodec::subBody(std::string_view c)
{
    // IAC SB option, the body with IAC IAC standing for 255, and IAC SE when it was closed
    SubBody body;
    // Starts behind IAC, SB and the option. For FF FA 18 00 41 FF FF FF F0 the body becomes 00 41
    // FF and closed is true: the first FF pair is one body byte, the last FF with F0 ends it.
    for (std::size_t i = 3; i < c.size(); ++i) {
        if (static_cast<unsigned char>(c[i]) != IAC) {
            body.bytes.push_back(c[i]);
            continue;
        }
        if (i + 1 < c.size() && static_cast<unsigned char>(c[i + 1]) == IAC) {
            body.bytes.push_back(c[i]);
            ++i;
            continue;
        }
        body.closed = i + 1 < c.size() && static_cast<unsigned char>(c[i + 1]) == SE;
        break;
    }
    return body;
}

std::string TelnetServerCodec::describe(std::string_view c)
{
    if (c.size() < 2)
        return {};
    const auto verb = static_cast<unsigned char>(c[1]);
    // The range test relies on WILL, WONT, DO and DONT being consecutive, 251 to 254.
    if (verb >= WILL && verb <= DONT && c.size() >= 3)
        return "IAC " + verbName(verb) + " " + optionName(static_cast<unsigned char>(c[2]));
    if (verb != SB)
        return "IAC " + verbName(verb);
    std::string text = "IAC SB";
    if (c.size() < 3)
        return text;
    const auto option = static_cast<unsigned char>(c[2]);
    text += " " + optionName(option);
    const SubBody sub = subBody(c);
    // A view into sub, which therefore has to outlive it; remove_prefix below moves only the view.
    std::string_view body = sub.bytes;
    // FF FA 18 00 58 54 45 52 4D FF F0 reads IAC SB TERMINAL-TYPE IS "XTERM" IAC SE; a name with
    // unprintable bytes is listed as decimal numbers instead.
    if (option == TTYPE && !body.empty() && (body[0] == TTYPE_IS || body[0] == TTYPE_SEND)) {
        text += body[0] == TTYPE_IS ? " IS" : " SEND";
        body.remove_prefix(1);
        if (!body.empty()) {
            if (printable(body))
                text += " \"" + std::string(body) + "\"";
            else
                for (unsigned char b : body)
                    text += " " + std::to_string(b);
        }
    } else {
        for (unsigned char b : body)
            text += " " + std::to_string(b);
    }
    return sub.closed ? text + " IAC SE" : text;
}

// Only DO and WILL leave a mark that an answer is due. A refusal leaves none, so a later message
// on that option isn't mistaken for an answer.
TelnetCommand TelnetServerCodec::sendOption(unsigned char verb, unsigned char option)
{
    TelnetCommand c;
    c.outgoing = true;
    c.bytes = {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
    c.text = describe(c.bytes);
    if (verb == DO)
        m_askedDo[option] = true;
    if (verb == WILL)
        m_askedWill[option] = true;
    return c;
}

std::vector<TelnetCommand> TelnetServerCodec::opening()
{
    return {sendOption(WILL, ECHO), sendOption(WILL, SGA), sendOption(DO, BINARY), sendOption(DO, TTYPE),
            sendOption(DO, NAWS)};
}

// WILL and WONT speak of the client's side of an option, so they are matched with our DO and
// recorded in m_his; DO and DONT speak of ours, matched with our WILL and recorded in m_ours.
void TelnetServerCodec::negotiation(unsigned char verb, unsigned char option,
                                    std::vector<TelnetCommand>& commands)
{
    TelnetCommand in;
    in.bytes = m_raw;
    in.text = describe(m_raw);
    const bool agree = verb == WILL || verb == DO;
    if (verb == WILL || verb == WONT) {
        in.answer = m_askedDo[option];
        // One request accepts one answer. A repeated WILL then counts as unasked, but finds the
        // option already on and gets no reply, which keeps the two ends from answering each other
        // forever.
        m_askedDo[option] = false;
        const bool was = m_his[option];
        m_his[option] = agree;
        commands.push_back(in);
        // Unasked offers are refused; a change of state we did not ask for is acknowledged once.
        if (!in.answer && verb == WILL && !was) {
            // Takes back the state set above, so the same offer made again is refused again.
            m_his[option] = false;
            commands.push_back(sendOption(DONT, option));
        } else if (!in.answer && verb == WONT && was) {
            commands.push_back(sendOption(DONT, option));
        }
        // The name is requested once per codec, and only after the client agreed to our DO
        // TERMINAL-TYPE.
        if (in.answer && verb == WILL && option == TTYPE && !m_ttypeRequested) {
            m_ttypeRequested = true;
            TelnetCommand send;
            send.outgoing = true;
            send.bytes = {static_cast<char>(IAC),        static_cast<char>(SB),  static_cast<char>(TTYPE),
                          static_cast<char>(TTYPE_SEND), static_cast<char>(IAC), static_cast<char>(SE)};
            send.text = describe(send.bytes);
            commands.push_back(send);
        }
    } else {
        in.answer = m_askedWill[option];
        m_askedWill[option] = false;
        const bool was = m_ours[option];
        m_ours[option] = agree;
        commands.push_back(in);
        // Mirror of the branch above: an unasked DO 5 yields WONT STATUS and leaves the option
        // off.
        if (!in.answer && verb == DO && !was) {
            m_ours[option] = false;
            commands.push_back(sendOption(WONT, option));
        } else if (!in.answer && verb == DONT && was) {
            commands.push_back(sendOption(WONT, option));
        }
    }
}

void TelnetServerCodec::subnegotiation(std::vector<TelnetCommand>& commands, const char* note)
{
    TelnetCommand in;
    in.bytes = m_raw;
    in.text = describe(m_raw) + note;
    const SubBody body = subBody(m_raw);
    // feed() stores the option before it can end a subnegotiation, so index 2 exists. A cut or
    // unclosed body is logged but never yields a terminal type.
    if (body.closed && static_cast<unsigned char>(m_raw[2]) == TTYPE && !body.bytes.empty() &&
        body.bytes[0] == TTYPE_IS) {
        in.answer = m_ttypeRequested;
        in.terminalType = body.bytes.substr(1);
    }
    commands.push_back(in);
}

// A carriage return is delivered at once; the state only remembers it so that feed() can judge the
// next byte.
void TelnetServerCodec::plain(char ch, std::string& data)
{
    data.push_back(ch);
    m_state = ch == '\r' ? State::CarriageReturn : State::Data;
}

void TelnetServerCodec::command(unsigned char b, std::string& data, std::vector<TelnetCommand>& commands)
{
    const char ch = static_cast<char>(b);
    // A doubled IAC is one data byte 255, and no command is logged.
    if (b == IAC) {
        data.push_back(ch);
        m_state = State::Data;
    } else if (b >= WILL && b <= DONT) {
        m_raw.push_back(ch);
        m_verb = b;
        m_state = State::Option;
    } else if (b == SB) {
        m_raw.push_back(ch);
        m_state = State::Sub;
    } else {
        m_raw.push_back(ch);
        TelnetCommand c;
        c.bytes = m_raw;
        c.text = describe(m_raw);
        commands.push_back(c);
        m_state = State::Data;
    }
}

void TelnetServerCodec::feed(std::string_view in, std::string& data, std::vector<TelnetCommand>& commands)
{
    // body bytes kept so far, once the option is in
    auto room = [this](std::size_t more) { return m_raw.size() - 3 + more <= MaxSubnegotiation; };
    for (char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        switch (m_state) {
        case State::CarriageReturn:
            // A client without binary transmission sends a bare carriage return as CR NUL.
            m_state = State::Data;
            // The NUL is dropped only while the client's binary mode is off: 0D 00 41 gives 0D 41,
            // but stays whole once WILL BINARY was accepted. Any other byte falls through as
            // ordinary input, so a second carriage return is tracked too.
            if (b == 0 && !m_his[BINARY])
                break;
            [[fallthrough]];
        case State::Data:
            if (b == IAC) {
                m_raw.assign(1, ch);
                m_state = State::Iac;
            } else {
                plain(ch, data);
            }
            break;
        case State::Iac:
            command(b, data, commands);
            break;
        case State::Option:
            // Stored first, because negotiation() logs the command from m_raw.
            m_raw.push_back(ch);
            negotiation(m_verb, b, commands);
            m_state = State::Data;
            break;
        case State::Sub:
            // Taking the option before testing for IAC also guarantees the three bytes that room()
            // subtracts; with fewer its unsigned result would wrap.
            if (m_raw.size() == 2) {
                m_raw.push_back(ch); // the option, whatever its value
            } else if (b == IAC) {
                m_state = State::SubIac;
            } else if (room(1)) {
                m_raw.push_back(ch);
            } else {
                // a body longer than any the server expects: what follows is data again
                subnegotiation(commands, " (cut)");
                plain(ch, data);
            }
            break;
        case State::SubIac:
            if (b == IAC) {
                // a body byte 255, kept as the two bytes it was on the wire
                if (room(2)) {
                    m_raw.append(2, ch);
                    m_state = State::Sub;
                } else {
                    subnegotiation(commands, " (cut)");
                    plain(ch, data);
                }
            } else if (b == SE) {
                // The IAC was held back on entering this state and is added only now, which brings
                // the longest command to 3 + 64 + 2 = 69 bytes.
                m_raw.push_back(static_cast<char>(IAC));
                m_raw.push_back(ch);
                subnegotiation(commands, "");
                m_state = State::Data;
            } else {
                // any other command ends the subnegotiation unclosed, and is then handled itself
                subnegotiation(commands, " (unclosed)");
                // command() expects m_raw to hold just the IAC. After FF FA 18 00 FF FB the
                // subnegotiation is logged as unclosed and FF FB waits for its option byte.
                m_raw.assign(1, static_cast<char>(IAC));
                command(b, data, commands);
            }
            break;
        }
    }
}

} // namespace Sim
