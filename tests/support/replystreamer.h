#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <thread>

class FakeHead;

// Plays a head that talks without being asked: writes frames into the line at a steady rate
// on a thread of its own, each frame a write of its own at its due time, the way a UART hands
// them over one by one. A writer that falls behind catches up at once, so the average rate
// holds over the run.
//
// The thread measures its own CPU time, so that a measurement of the process can leave it out.
class ReplyStreamer
{
public:
    // Returns the frame with the given index (0, 1, 2, ...).
    using FrameSource = std::function<QByteArray(qint64 index)>;

    ReplyStreamer(FakeHead &head, FrameSource source, double framesPerSecond);
    ~ReplyStreamer();
    ReplyStreamer(const ReplyStreamer &) = delete;
    ReplyStreamer &operator=(const ReplyStreamer &) = delete;

    // Gathers the frames that fall due within each interval into one write at its end, as a
    // USB serial adapter hands over what its latency timer collected; 0 (the default) writes
    // each frame on its own. Takes effect at the next start().
    void setBurstInterval(int milliseconds) { burstMs = milliseconds; }

    // Starts writing frames for durationMs milliseconds (or until stop()).
    void start(qint64 durationMs);
    // Stops and joins the thread.
    void stop();
    // Waits until the run has ended.
    void wait();
    bool running() const { return active; }

    qint64 framesWritten() const { return written; }
    // False once a write could not go into the line.
    bool allWritten() const { return !failed; }
    // CPU time the writing thread has used, in microseconds; whole once the run has ended.
    qint64 cpuMicroseconds() const { return cpuUsed; }

    // A PELCO-D position reply: even indexes a pan reply, odd ones a tilt reply, with values
    // that change from one reply to the next.
    static QByteArray positionReply(qint64 index);

private:
    void run(qint64 durationMs);

    FakeHead &head;
    FrameSource source;
    double rate;
    int burstMs = 0;
    std::thread writer;
    std::atomic<bool> stopping{false};
    std::atomic<bool> active{false};
    std::atomic<bool> failed{false};
    std::atomic<qint64> written{0};
    std::atomic<qint64> cpuUsed{0};
};
