/*
 * Opens the device non-blocking, so a zero-timeout poll for POLLOUT reports held output at once; a
 * failed open leaves fd at -1, and every query then answers false or -1.
 */
#include "lineprobe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

LineProbe::LineProbe(const QString &device)
    : fd(::open(device.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK))
{}

LineProbe::~LineProbe()
{
    if (fd >= 0)
        ::close(fd);
}

bool LineProbe::lineHeld() const
{
    pollfd room{fd, POLLOUT, 0};
    return fd >= 0 && ::poll(&room, 1, 0) == 0;
}

int LineProbe::unread() const
{
    int count = 0;
    // FIONREAD gives the bytes waiting to be read.
    return fd >= 0 && ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

bool LineProbe::write(const QByteArray &bytes) const
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}
