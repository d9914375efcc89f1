/*
 * Opens a pseudo-terminal pair whose raw slave stands for the serial device and drives it from the
 * master, which is non-blocking. Writes are serialised by a mutex and wait for room with poll
 * until a deadline. Line settings are read and written through the master's termios, with baud
 * rates mapped between speed_t codes and numbers by a fixed table. closeMaster closes both ends,
 * and reopen then builds a new pair.
 */
#include "ptypair.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct SpeedRate
{
    speed_t speed;
    int rate;
};

// Only these rates are mapped: a speed outside the table reads as rate 0, and a rate outside it
// cannot be set.
constexpr SpeedRate speedRates[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

int rateOf(speed_t speed)
{
    for (const SpeedRate &entry : speedRates) {
        if (entry.speed == speed)
            return entry.rate;
    }
    return 0;
}

bool speedOf(int rate, speed_t *speed)
{
    for (const SpeedRate &entry : speedRates) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace

PtyPair::PtyPair()
{
    openPair();
}

PtyPair::~PtyPair()
{
    closeMaster();
}

bool PtyPair::openPair()
{
    char name[256] = {};
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    // Raw mode, so no byte is translated or taken as a control character at the slave's end.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    masterFd = master;
    slaveFd = slave;
    slaveName = QString::fromLocal8Bit(name);
    return true;
}

LineSettings PtyPair::lineSettings() const
{
    LineSettings line;
    termios settings{};
    // A closed master or a failed read returns the LineSettings defaults.
    if (masterFd < 0 || ::tcgetattr(masterFd, &settings) != 0)
        return line;
    line.baudRate = rateOf(::cfgetospeed(&settings));
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        line.dataBits = 5;
        break;
    case CS6:
        line.dataBits = 6;
        break;
    case CS7:
        line.dataBits = 7;
        break;
    default:
        // CS8, or any other size value, reads as 8 bits.
        line.dataBits = 8;
        break;
    }
    line.parityEnabled = (settings.c_cflag & PARENB) != 0;
    line.parityOdd = (settings.c_cflag & PARODD) != 0;
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
    line.hardwareFlow = (settings.c_cflag & CRTSCTS) != 0;
    // Software flow reads as on when either direction is enabled.
    line.softwareFlow = (settings.c_iflag & (IXON | IXOFF)) != 0;
    return line;
}

bool PtyPair::setLineSettings(const LineSettings &line)
{
    termios settings{};
    speed_t speed = 0;
    if (masterFd < 0 || !speedOf(line.baudRate, &speed) || ::tcgetattr(masterFd, &settings) != 0)
        return false;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Every field this call sets is cleared first, so nothing from an earlier setting lingers.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // Data bits are clamped to 5..8 and used as an index: 7 picks CS7, while 4 or 9 give CS5 or
    // CS8.
    settings.c_cflag |= sizes[qBound(5, line.dataBits, 8) - 5];
    if (line.parityEnabled)
        settings.c_cflag |= PARENB;
    if (line.parityOdd)
        settings.c_cflag |= PARODD;
    if (line.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (line.hardwareFlow)
        settings.c_cflag |= CRTSCTS;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (line.softwareFlow)
        settings.c_iflag |= IXON | IXOFF;
    return ::tcsetattr(masterFd, TCSANOW, &settings) == 0;
}

bool PtyPair::write(const QByteArray &bytes, int timeoutMs)
{
    std::lock_guard<std::mutex> guard(writeLock);
    const QDeadlineTimer deadline(timeoutMs);
    qint64 written = 0;
    // Partial writes loop until every byte is in; EINTR retries at once.
    while (written < bytes.size()) {
        if (masterFd < 0)
            return false;
        const ssize_t count =
            ::write(masterFd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count > 0) {
            written += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN)
            return false;
        // The line is full until the port reads; wait for room, not for a fixed time.
        pollfd room{masterFd, POLLOUT, 0};
        // A deadline that never expires gives -1, which poll takes as waiting without limit; 0
        // left, or poll timing out or failing, ends the write as failed.
        const int remaining = int(deadline.remainingTime());
        if (remaining == 0 || ::poll(&room, 1, remaining) <= 0)
            return false;
    }
    return true;
}

void PtyPair::closeMaster()
{
    if (masterFd >= 0)
        ::close(masterFd);
    // Both descriptors are reset to -1, so a second call, as from the destructor after close,
    // closes nothing twice.
    masterFd = -1;
    // Hung up with the master, the slave is of no use any more.
    if (slaveFd >= 0)
        ::close(slaveFd);
    slaveFd = -1;
}

bool PtyPair::reopen()
{
    closeMaster();
    return openPair();
}
