#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

struct UartModelState;

// Makes a pseudo-terminal's slave send like a UART, so that code waiting for the line meets
// what it meets on a real adapter. A pty takes bytes as fast as it has room, reports an empty
// output queue at once and closes without waiting; on a UART the bytes wait in the driver's
// transmit queue and leave at the line rate.
//
// While a model lives, every open of its device for reading and writing (O_RDWR, as a serial
// port opens it) gets a transmit queue of queueCapacity bytes that drains into the pty at the
// rate and frame size the descriptor's own tcsetattr calls set (read from the calls: a pty
// forces 8 data bits and no parity). A descriptor opened O_WRONLY, such as a test's probe,
// stays a plain pty. On a modelled descriptor:
//  - write() takes what fits; a full queue gives EAGAIN, or blocks a blocking descriptor;
//  - poll()/ppoll() report POLLOUT only while fewer than writableBelow bytes are queued;
//  - ioctl TIOCOUTQ gives the queue's length, TIOCSERGETLSR gives TIOCSER_TEMT once it is empty;
//  - tcflush(TCOFLUSH or TCIOFLUSH) empties the queue;
//  - tcdrain() and tcsetattr(TCSADRAIN or TCSAFLUSH) wait for an empty queue, at most the
//    closing wait, so that a held line cannot hang a test;
//  - close() waits for an empty queue, at most the closing wait, then drops the rest;
//  - a line held by XOFF (the pty stops its output while IXON is set) holds the queue;
//  - once the far end hangs up, the queue is dropped and every call goes to the pty again.
//
// The model replaces those libc functions in the test executable, which therefore links the
// uartmodel object library and sets ENABLE_EXPORTS so that calls from inside Qt and glib reach
// them too (tests/CMakeLists.txt). With no model alive they go straight to libc.
//
// Threads: each model's queues and records sit behind one mutex of its own, shared by the
// calls on its descriptors (from any thread), its drain thread and the readers below.
class UartModel
{
public:
    static constexpr int queueCapacity = 4096;
    // n_tty's WAKEUP_CHARS: a writer hears of room only once the queue is this short.
    static constexpr int writableBelow = 256;

    // AsPty leaves the device a plain pty and only records its writes.
    enum Sending { AsUart, AsPty };

    explicit UartModel(const QString &devicePath, int closingWaitMs = 30000,
                       Sending sending = AsUart);
    ~UartModel();
    UartModel(const UartModel &) = delete;
    UartModel &operator=(const UartModel &) = delete;

    // Times from ProcessStats::wallMicroseconds().
    struct Write
    {
        qint64 startedAt = 0;
        qint64 endedAt = 0;
        int accepted = 0;
    };
    // Every write() on a modelled descriptor that took bytes, in order.
    QVector<Write> writes() const;

    // Bytes that left one descriptor in a row at one setting, without the queue running dry
    // in between, merged; at and lastAt are when the first and the last of them had left.
    struct Departure
    {
        qint64 at = 0;
        qint64 lastAt = 0;
        int baudRate = 0;
        int bitsPerByte = 0;
        QByteArray bytes;
    };
    QVector<Departure> departures() const;

    // Bytes waiting in the transmit queues now.
    int queued() const;

private:
    std::shared_ptr<UartModelState> state;
};
