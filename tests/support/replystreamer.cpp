/*
 * Runs the streamer's writer thread: start() resets the counters and launches run(), which sleeps
 * to absolute monotonic due times, sends one frame or a burst's worth per write through the head,
 * and records frames written, failure and its own CPU time. stop() raises the flag and joins, and
 * the destructor stops, so the thread never outlives the object.
 */
#include "replystreamer.h"

#include "fakehead.h"
#include "processstats.h"

#include <cmath>
#include <ctime>

namespace {

timespec addNanoseconds(timespec base, qint64 nanoseconds)
{
    // tv_nsec below one second plus a non-negative offset: 900000000 + 300000000 carries one
    // second and leaves 200000000.
    const qint64 total = qint64(base.tv_nsec) + nanoseconds;
    base.tv_sec += time_t(total / 1000000000);
    base.tv_nsec = long(total % 1000000000);
    return base;
}

} // namespace

ReplyStreamer::ReplyStreamer(FakeHead &head, FrameSource source, double framesPerSecond)
    : head(head)
    , source(std::move(source))
    , rate(framesPerSecond)
{}

ReplyStreamer::~ReplyStreamer()
{
    stop();
}

void ReplyStreamer::start(qint64 durationMs)
{
    // Joins any earlier run first, since assigning to a joinable std::thread would terminate.
    stop();
    stopping = false;
    failed = false;
    written = 0;
    cpuUsed = 0;
    active = true;
    writer = std::thread(&ReplyStreamer::run, this, durationMs);
}

void ReplyStreamer::stop()
{
    stopping = true;
    wait();
}

void ReplyStreamer::wait()
{
    if (writer.joinable())
        writer.join();
}

QByteArray ReplyStreamer::positionReply(qint64 index)
{
    const bool pan = index % 2 == 0;
    // Pan 0..35999, tilt 0..9000 and 27000..35999, both in hundredths of a degree.
    const int value =
        pan ? int((index / 2) % 36000) : int(((index / 2) * 7) % 18000 + 27000) % 36000;
    QByteArray frame(7, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0x01);
    frame[2] = char(0x00);
    frame[3] = char(pan ? 0x59 : 0x5B);
    frame[4] = char(value >> 8);
    frame[5] = char(value & 0xFF);
    // Checksum is the low byte of bytes 1 to 5, leaving out the 0xFF sync byte.
    int sum = 0;
    for (int at = 1; at < 6; ++at)
        sum += quint8(frame[at]);
    frame[6] = char(sum & 0xFF);
    return frame;
}

void ReplyStreamer::run(qint64 durationMs)
{
    const qint64 cpuStart = ProcessStats::threadCpuMicroseconds();
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const double periodNs = 1e9 / rate;
    const qint64 frameCount = qint64(double(durationMs) * rate / 1000.0);
    const double burstNs = double(burstMs) * 1e6;
    qint64 index = 0;
    while (index < frameCount && !stopping) {
        // The frames of this write: one, or all that fall due by the end of the burst.
        qint64 end = index + 1;
        qint64 dueNs = qint64(double(index) * periodNs);
        if (burstNs > 0) {
            // Example at 1000 frames/s with 4 ms bursts: frame 0 is due at 0, rounds up to 4 ms,
            // and frames 0 to 3 go out together then; a frame due exactly on a boundary joins the
            // next burst.
            dueNs = qint64((std::floor(double(dueNs) / burstNs) + 1) * burstNs);
            while (end < frameCount && double(end) * periodNs < double(dueNs))
                ++end;
        }
        const timespec due = addNanoseconds(start, dueNs);
        // Absolute due times make a retry after a signal sleep only the rest, and a late writer
        // sends at once.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        QByteArray bytes;
        for (qint64 frame = index; frame < end; ++frame)
            bytes.append(source(frame));
        if (!head.send(bytes)) {
            failed = true;
            break;
        }
        written += end - index;
        index = end;
    }
    cpuUsed = ProcessStats::threadCpuMicroseconds() - cpuStart;
    active = false;
}
