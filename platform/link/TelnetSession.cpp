#include "TelnetSession.h"

#include <utility>

namespace {

constexpr unsigned char SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255;
constexpr unsigned char OptEcho = 1, OptSga = 3, OptTtype = 24;
constexpr unsigned char TtypeIs = 0, TtypeSend = 1;

} // namespace

TelnetSession::TelnetSession(Sink sink) : m_sink(std::move(sink)) {}

void TelnetSession::Receive(const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        switch (m_state) {
        case State::Data:
            // data from the server is not used
            if (b == IAC)
                m_state = State::Iac;
            break;
        case State::Iac:
            Command(b);
            break;
        case State::Verb:
            m_state = State::Data;
            Negotiate(m_verb, b);
            break;
        case State::SubOption:
            m_subOption = b;
            m_subFirst = -1;
            m_state = State::Sub;
            break;
        case State::Sub:
            if (b == IAC)
                m_state = State::SubIac;
            else if (m_subFirst < 0)
                m_subFirst = b;
            break;
        case State::SubIac:
            if (b == IAC) {
                // a doubled IAC is a body byte 255
                if (m_subFirst < 0)
                    m_subFirst = b;
                m_state = State::Sub;
            } else if (b == SE) {
                m_state = State::Data;
                SubnegotiationDone();
            } else {
                // an unterminated subnegotiation is dropped unanswered; the command that cut it counts
                Command(b);
            }
            break;
        }
    }
}

void TelnetSession::Command(unsigned char b)
{
    if (b >= WILL && b <= DONT) {
        m_verb = b;
        m_state = State::Verb;
    } else if (b == SB) {
        m_state = State::SubOption;
    } else {
        // IAC IAC (a data byte 255) and the commands without an option change nothing here
        m_state = State::Data;
    }
}

void TelnetSession::Negotiate(unsigned char verb, unsigned char opt)
{
    switch (verb) {
    case WILL: {
        if (m_him[opt])
            break; // already on: answering again could loop
        const bool accept = opt == OptBinary || opt == OptEcho || opt == OptSga;
        m_him[opt] = accept;
        Send(accept ? DO : DONT, opt);
        break;
    }
    case WONT:
        if (!m_him[opt])
            break;
        m_him[opt] = false;
        Send(DONT, opt);
        break;
    case DO: {
        if (m_us[opt])
            break;
        const bool accept = opt == OptBinary || opt == OptTtype;
        m_us[opt] = accept;
        Send(accept ? WILL : WONT, opt);
        break;
    }
    case DONT:
        if (!m_us[opt])
            break;
        m_us[opt] = false;
        Send(WONT, opt);
        break;
    }
}

void TelnetSession::SubnegotiationDone()
{
    // only a request for the terminal type, and only once that option was agreed
    if (m_subOption != OptTtype || !m_us[OptTtype] || m_subFirst != TtypeSend)
        return;
    static constexpr char answer[] = {static_cast<char>(IAC),
                                      static_cast<char>(SB),
                                      static_cast<char>(OptTtype),
                                      static_cast<char>(TtypeIs),
                                      'v',
                                      't',
                                      '1',
                                      '0',
                                      '0',
                                      static_cast<char>(IAC),
                                      static_cast<char>(SE)};
    m_sink(answer, sizeof answer);
}

void TelnetSession::Send(unsigned char verb, unsigned char opt)
{
    const char bytes[] = {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(opt)};
    m_sink(bytes, sizeof bytes);
}
