#include "fakehead.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

FakeHead::FakeHead()
{
    startReading();
}

FakeHead::~FakeHead()
{
    stopReading();
}

void FakeHead::setResponder(Responder newResponder)
{
    std::lock_guard<std::mutex> guard(lock);
    responder = std::move(newResponder);
}

QByteArray FakeHead::received() const
{
    std::lock_guard<std::mutex> guard(lock);
    return receivedBytes;
}

QByteArray FakeHead::takeReceived()
{
    std::lock_guard<std::mutex> guard(lock);
    QByteArray taken;
    taken.swap(receivedBytes);
    return taken;
}

void FakeHead::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    receivedBytes.clear();
}

bool FakeHead::waitForBytes(int count, int timeoutMs)
{
    return waitUntil([count](const QByteArray &bytes) { return bytes.size() >= count; }, timeoutMs);
}

bool FakeHead::waitUntil(const std::function<bool(const QByteArray &received)> &condition,
                         int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The port under test may live in this thread and needs its events to write.
        QCoreApplication::processEvents();
        std::unique_lock<std::mutex> guard(lock);
        if (condition(receivedBytes))
            return true;
        if (deadline.hasExpired())
            return false;
        // Short slices, so that the event loop above keeps turning while nothing arrives.
        arrived.wait_for(guard, std::chrono::milliseconds(5));
    }
}

bool FakeHead::send(const QByteArray &bytes)
{
    return line.write(bytes);
}

void FakeHead::close()
{
    stopReading();
    line.closeMaster();
}

bool FakeHead::reopen()
{
    stopReading();
    clear();
    const bool opened = line.reopen();
    startReading();
    return opened;
}

void FakeHead::startReading()
{
    if (!line.isValid() || ::pipe2(wakePipe, O_CLOEXEC) != 0)
        return;
    reader = std::thread(&FakeHead::readLoop, this, line.master(), wakePipe[0]);
}

void FakeHead::stopReading()
{
    if (reader.joinable()) {
        const char stop = 0;
        while (::write(wakePipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
        reader.join();
    }
    for (int &end : wakePipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

// Blocks in poll until bytes arrive or stopReading() wakes it: no polling interval, no load
// while the line is quiet.
void FakeHead::readLoop(int master, int wake)
{
    int watched = master;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {watched, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        if ((fds[1].revents & POLLIN) == 0) {
            // Hung up without data (the slave is gone): nothing more can come, so wait for
            // the stop alone rather than spin on a descriptor that stays ready. A negative
            // descriptor is skipped by poll.
            if (fds[1].revents != 0)
                watched = -1;
            continue;
        }
        const ssize_t count = ::read(master, chunk, sizeof chunk);
        if (count <= 0) {
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            watched = -1;
            continue;
        }
        const QByteArray bytes(chunk, int(count));
        Responder respond;
        {
            std::lock_guard<std::mutex> guard(lock);
            receivedBytes.append(bytes);
            respond = responder;
        }
        arrived.notify_all();
        if (respond) {
            const QByteArray reply = respond(bytes);
            if (!reply.isEmpty())
                line.write(reply);
        }
    }
}
