#include "TelnetSession.h"

#include <cstddef>
#include <libtelnet.h>

TelnetSession::TelnetSession(Sink sink) : m_sink(std::move(sink))
{
    // proxy mode: libtelnet parses and reports, the option answers are ours
    m_telnet = telnet_init(nullptr, &TelnetSession::Event, TELNET_FLAG_PROXY, this);
}

TelnetSession::~TelnetSession()
{
    if (m_telnet)
        telnet_free(m_telnet);
}

void TelnetSession::Receive(const char* data, size_t size)
{
    if (m_telnet)
        telnet_recv(m_telnet, data, size);
}

void TelnetSession::Event(telnet_t*, telnet_event_t* ev, void* self)
{
    static_cast<TelnetSession*>(self)->OnEvent(ev);
}

void TelnetSession::OnEvent(telnet_event_t* ev)
{
    switch (ev->type) {
    case TELNET_EV_SEND:
        m_sink(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_WILL: {
        const unsigned char opt = ev->neg.telopt;
        if (m_him[opt])
            break; // already on: answering again could loop
        const bool accept =
            opt == TELNET_TELOPT_BINARY || opt == TELNET_TELOPT_ECHO || opt == TELNET_TELOPT_SGA;
        m_him[opt] = accept;
        telnet_negotiate(m_telnet, accept ? TELNET_DO : TELNET_DONT, opt);
        break;
    }
    case TELNET_EV_WONT: {
        const unsigned char opt = ev->neg.telopt;
        if (!m_him[opt])
            break;
        m_him[opt] = false;
        telnet_negotiate(m_telnet, TELNET_DONT, opt);
        break;
    }
    case TELNET_EV_DO: {
        const unsigned char opt = ev->neg.telopt;
        if (m_us[opt])
            break;
        const bool accept = opt == TELNET_TELOPT_BINARY || opt == TELNET_TELOPT_TTYPE;
        m_us[opt] = accept;
        telnet_negotiate(m_telnet, accept ? TELNET_WILL : TELNET_WONT, opt);
        break;
    }
    case TELNET_EV_DONT: {
        const unsigned char opt = ev->neg.telopt;
        if (!m_us[opt])
            break;
        m_us[opt] = false;
        telnet_negotiate(m_telnet, TELNET_WONT, opt);
        break;
    }
    case TELNET_EV_TTYPE:
        // only once the terminal type option was agreed
        if (ev->ttype.cmd == TELNET_TTYPE_SEND && m_us[TELNET_TELOPT_TTYPE])
            telnet_ttype_is(m_telnet, "vt100");
        break;
    default:
        // data from the server is not used; protocol warnings change nothing here
        break;
    }
}
