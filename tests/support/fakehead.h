#pragma once

#include "ptypair.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The far end of a serial line: a pan-tilt head played by the test. It owns the master side
// of a PtyPair; the port under test opens deviceName().
//
// A background thread reads every byte that arrives, raw (0x11, 0x13, 0x0d and 0xff pass
// unchanged), appends it to the received buffer and, when a responder is set, writes back
// whatever the responder returns for that piece. Pieces are cut wherever the kernel hands
// them over, not at frame boundaries: a responder that needs frames keeps its own buffer.
//
// The waiting helpers keep the calling thread's Qt event loop running, so a port or a window
// living in that thread goes on working while the test waits; QTRY_COMPARE on received()
// works as well.
//
// Threads: the reader thread and the caller share receivedBytes and responder, both guarded
// by lock; writes into the line are serialised by PtyPair. The other members belong to the
// thread that created the head.
class FakeHead
{
public:
    // Given the bytes just read, returns the bytes to send back (empty for none). Runs in the
    // head's reader thread.
    using Responder = std::function<QByteArray(const QByteArray &chunk)>;

    FakeHead();
    ~FakeHead();
    FakeHead(const FakeHead &) = delete;
    FakeHead &operator=(const FakeHead &) = delete;

    bool isValid() const { return line.isValid(); }
    QString deviceName() const { return line.deviceName(); }
    LineSettings lineSettings() const { return line.lineSettings(); }
    PtyPair &pair() { return line; }

    void setResponder(Responder newResponder);

    QByteArray received() const;
    // Returns the received bytes and empties the buffer.
    QByteArray takeReceived();
    void clear();

    // Waits until the received buffer holds at least count bytes; false on time-out.
    bool waitForBytes(int count, int timeoutMs = 10000);
    // Waits until condition holds for the received buffer; false on time-out.
    bool waitUntil(const std::function<bool(const QByteArray &received)> &condition,
                   int timeoutMs = 10000);

    // Sends bytes to the port; false when they could not all be written.
    bool send(const QByteArray &bytes);

    // Unplugs the device: stops reading and closes the master, so the port sees its device
    // vanish.
    void close();
    // Plugs in a fresh device under a new name and listens on it; the buffer is emptied.
    bool reopen();

private:
    void startReading();
    void stopReading();
    void readLoop(int master, int wake);

    PtyPair line;
    std::thread reader;
    int wakePipe[2] = {-1, -1};

    mutable std::mutex lock;
    std::condition_variable arrived;
    QByteArray receivedBytes;
    Responder responder;
};
