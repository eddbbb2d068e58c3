// The paced frame with nothing around it: the least any paced sender has to do. One timed sleep to an
// absolute deadline and one write per character, the first character on the second boundary, the
// rest every 13 ms after it. What it costs and how evenly its characters arrive is the floor for the
// program on the same machine. Linux only; not part of the program.
//
//   floor_sender --tcp HOST:PORT --trace FILE
//   floor_sender --tty /dev/pts/N --trace FILE
//
// Each wake-up for a second appends "<microseconds since the epoch> " to the trace file, as the
// program's frame tick does. Ends on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int Rounds = 6;
constexpr long IntervalNs = 13'000'000;

volatile std::sig_atomic_t g_stop = 0;

[[noreturn]] void Die(const char* what)
{
    std::fprintf(stderr, "floor_sender: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int OpenTcp(const std::string& where)
{
    const auto colon = where.rfind(':');
    if (colon == std::string::npos)
        Die("HOST:PORT expected");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(where.c_str() + colon + 1)));
    if (inet_pton(AF_INET, where.substr(0, colon).c_str(), &a.sin_addr) != 1)
        Die("bad address");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Die("connect");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int OpenTty(const char* path)
{
    const int fd = open(path, O_WRONLY | O_NOCTTY);
    if (fd < 0)
        Die("open");
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        Die("tcgetattr");
    cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CRTSCTS)) | CS8 | CSTOPB | CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        Die("tcsetattr");
    return fd;
}

timespec Plus(timespec t, long ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
    return t;
}

bool SleepUntil(const timespec& when)
{
    while (!g_stop) {
        const int rc = clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &when, nullptr);
        if (rc == 0)
            return true;
        if (rc != EINTR)
            return false;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::string tcp, tty, tracePath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        (k == "--tcp" ? tcp : k == "--tty" ? tty : k == "--trace" ? tracePath : tcp) = argv[i + 1];
    }
    if ((tcp.empty() == tty.empty()) || tracePath.empty()) {
        std::fprintf(stderr, "usage: floor_sender (--tcp HOST:PORT | --tty DEVICE) --trace FILE\n");
        return 2;
    }
    struct sigaction sa
    {
    };
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    const int fd = tcp.empty() ? OpenTty(tty.c_str()) : OpenTcp(tcp);
    std::FILE* trace = std::fopen(tracePath.c_str(), "a");
    if (!trace)
        Die("trace");

    while (!g_stop) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec boundary{now.tv_sec + 1, 0};
        if (!SleepUntil(boundary))
            break;
        timespec woke{};
        clock_gettime(CLOCK_REALTIME, &woke);
        std::fprintf(trace, "%lld \n", static_cast<long long>(woke.tv_sec) * 1'000'000 + woke.tv_nsec / 1000);
        std::fflush(trace);
        tm local{};
        const time_t second = boundary.tv_sec;
        localtime_r(&second, &local);
        char frame[11];
        std::snprintf(frame, sizeof frame, "X%02d%02d%02d000", local.tm_hour, local.tm_min, local.tm_sec);
        for (int n = 0; n < Rounds * 10 && !g_stop; ++n) {
            if (n > 0 && !SleepUntil(Plus(boundary, n * IntervalNs)))
                break;
            if (write(fd, frame + n % 10, 1) != 1 && errno != EINTR)
                Die("write");
        }
    }
    std::fclose(trace);
    close(fd);
    return 0;
}
