// The UART model that the serial tests run on: a pty opened as a serial port sends at the
// line rate through a 4,096-byte queue, and poll, TIOCOUTQ, TIOCSERGETLSR, XON/XOFF, tcflush,
// tcsetattr and close see that queue, through raw descriptors and through QSerialPort alike.
#include "fakehead.h"
#include "lineprobe.h"
#include "processstats.h"
#include "uartmodel.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// XON (DC1) and XOFF (DC3) are the software flow-control bytes. The head sends them to release or
// hold the pty's output when the line was set up with softwareFlow.
constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

// The ways bytesLeaveAtTheLineRate hands data to the pty: QSerialPort left to the event loop,
// QSerialPort with waitForBytesWritten, or one write on a blocking raw descriptor.
enum class Writer { EventLoop, WaitForBytesWritten, BlockingWrite };

// The fixed seed gives the same bytes for the same size on every run and every call, so a failed
// comparison can be reproduced. Every byte value can appear.
QByteArray pseudoRandomBytes(int size)
{
    QRandomGenerator generator(1907);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Only the four listed rates get their own constant. Any other rate falls to B115200, so an
// unlisted rate would silently run at 115200.
speed_t speedOf(int baudRate)
{
    switch (baudRate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    default:
        return B115200;
    }
}

// Sets a raw line at baudRate with frame such as "8N1" (data bits, N/E/O, stop bits).
bool setLine(int fd, int baudRate, const QByteArray &frame, bool softwareFlow, int action)
{
    // Indexed by data bits minus five: "8N1" gives 8, index 3, CS8. qBound clamps a digit outside
    // 5..8, so "9" also picks CS8 and "4" picks CS5.
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Reading the current settings first keeps the fields that cfmakeraw and the lines below leave
    // alone. A failed read returns false before anything is changed.
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, speedOf(baudRate));
    // Size, parity and stop bits are cleared before being set from the frame. Otherwise CSTOPB
    // from an earlier "8N2" would survive a later "8N1".
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    settings.c_cflag |= sizes[qBound(5, frame.at(0) - '0', 8) - 5] | CLOCAL | CREAD;
    // Any letter but 'N' enables parity, and only 'O' adds PARODD, so 'E' and any unknown letter
    // both give even parity. The frame must hold at least three characters.
    if (frame.at(1) != 'N')
        settings.c_cflag |= PARENB;
    if (frame.at(1) == 'O')
        settings.c_cflag |= PARODD;
    if (frame.at(2) == '2')
        settings.c_cflag |= CSTOPB;
    // With IXON the pty stops sending on a received XOFF and resumes on XON, which holdLine and
    // the held-queue tests depend on.
    if (softwareFlow)
        settings.c_iflag |= IXON | IXOFF;
    // action is TCSANOW or TCSADRAIN. settingChangeMeetsQueuedBytes passes both to see which
    // setting the queued bytes leave at.
    return ::tcsetattr(fd, action, &settings) == 0;
}

// A descriptor of the device opened as a serial port opens it; closed when it goes.
class Line
{
public:
    // Without O_NONBLOCK a full queue makes write wait. With it, write returns -1 and EAGAIN,
    // which heldQueueWaitsForXonOrFlush checks. O_NOCTTY keeps the device from becoming the test's
    // controlling terminal.
    Line(const QString &device, int baudRate, const QByteArray &frame, bool softwareFlow = false,
         bool blocking = false)
        : fd(::open(device.toLocal8Bit().constData(),
                    O_RDWR | O_NOCTTY | O_CLOEXEC | (blocking ? 0 : O_NONBLOCK)))
    {
        // A descriptor whose line cannot be set is closed at once. isOpen then reports false and
        // the test stops at its QVERIFY instead of running on an unconfigured line.
        if (fd >= 0 && !setLine(fd, baudRate, frame, softwareFlow, TCSANOW))
            closeNow();
    }
    ~Line()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    // One call with no retry. The result is the byte count accepted, or -1 with errno set.
    ssize_t write(const QByteArray &bytes) const
    {
        return ::write(fd, bytes.constData(), size_t(bytes.size()));
    }
    int outQueue() const
    {
        int queued = -1;
        // -1 marks a failed ioctl, so it cannot be mistaken for an empty queue, which reads 0.
        return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
    }
    bool transmitterEmpty() const
    {
        unsigned int status = 0;
        // A failed ioctl reads as not empty, just like a transmitter that is still busy.
        return ::ioctl(fd, TIOCSERGETLSR, &status) == 0 && (status & TIOCSER_TEMT) != 0;
    }
    // Whether poll reports the line writable within timeoutMs.
    bool writable(int timeoutMs) const
    {
        pollfd entry{fd, POLLOUT, 0};
        // False on timeout (0), on error (-1), or when revents lacks POLLOUT, such as POLLHUP
        // alone.
        return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLOUT) != 0;
    }
    // Closing on demand lets a test time the close itself. fd becomes -1 so the destructor does
    // not close a second time.
    int closeNow()
    {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }

private:
    int fd;
};

// Sends XOFF from the head and waits until the pty has stopped its output.
bool holdLine(FakeHead &head, const LineProbe &probe)
{
    if (!head.send(QByteArray(1, Xoff)))
        return false;
    // The XOFF reaches the pty through the head asynchronously. Without this wait, a following
    // write could start leaving before the hold takes effect. The wait gives up after 5 s, polling
    // every millisecond.
    const QDeadlineTimer deadline(5000);
    while (!probe.lineHeld()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Joins the departures in order, so the whole stream can be compared across a setting change.
QByteArray departedBytes(const QVector<UartModel::Departure> &departures)
{
    QByteArray bytes;
    for (const UartModel::Departure &departure : departures)
        bytes.append(departure.bytes);
    return bytes;
}

} // namespace

// Needed so Writer can serve as a QTest data column.
Q_DECLARE_METATYPE(Writer)

class TestUartModel : public QObject
{
    Q_OBJECT

private slots:
    void bytesLeaveAtTheLineRate_data();
    void bytesLeaveAtTheLineRate();
    void pollReportsRoomOnlyBelowTheWakeupMark();
    void heldQueueWaitsForXonOrFlush_data();
    void heldQueueWaitsForXonOrFlush();
    void closeWaitsForTheQueue_data();
    void closeWaitsForTheQueue();
    void settingChangeMeetsQueuedBytes_data();
    void settingChangeMeetsQueuedBytes();
};

void TestUartModel::bytesLeaveAtTheLineRate_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<QByteArray>("frame");
    // Bits on the line per byte: start, data, parity if any, and stop bits.
    QTest::addColumn<int>("bitsPerByte");
    QTest::addColumn<int>("size");
    // Each about two seconds of line; those above 4,096 bytes refill the queue on POLLOUT.
    QTest::newRow("QSerialPort, event loop, 9600 8N1")
        << Writer::EventLoop << 9600 << QByteArray("8N1") << 10 << 2000;
    // 57600 baud at 10 bits moves 5,760 bytes a second, so 12,000 bytes take about 2.08 s and need
    // the queue refilled about three times.
    QTest::newRow("QSerialPort, event loop, 57600 8N1")
        << Writer::EventLoop << 57600 << QByteArray("8N1") << 10 << 12000;
    // QSerialPort reads its settings back, and a pty keeps neither parity nor 7 data bits.
    QTest::newRow("QSerialPort, waitForBytesWritten, 38400 8N2")
        << Writer::WaitForBytesWritten << 38400 << QByteArray("8N2") << 11 << 7200;
    // 8O1 frames 11 bits, so 115200 baud moves about 10,473 bytes a second and 21,000 bytes take
    // about 2.0 s. The raw path sets the parity itself through setLine.
    QTest::newRow("blocking write, 115200 8O1")
        << Writer::BlockingWrite << 115200 << QByteArray("8O1") << 11 << 21000;
}

void TestUartModel::bytesLeaveAtTheLineRate()
{
    QFETCH(Writer, writer);
    QFETCH(int, baudRate);
    QFETCH(QByteArray, frame);
    QFETCH(int, bitsPerByte);
    QFETCH(int, size);
    FakeHead head;
    UartModel model(head.deviceName());
    const QByteArray bytes = pseudoRandomBytes(size);

    QSerialPort port;
    std::unique_ptr<Line> line;
    qint64 startedAt = 0;
    if (writer == Writer::BlockingWrite) {
        line = std::make_unique<Line>(head.deviceName(), baudRate, frame, false, true);
        QVERIFY(line->isOpen());
        // The clock starts before the write, so the measured time covers the whole send.
        startedAt = ProcessStats::wallMicroseconds();
        // On a blocking descriptor the single write must take every byte, waiting while the queue
        // fills and drains.
        QCOMPARE(line->write(bytes), ssize_t(size));
    } else {
        port.setPortName(head.deviceName());
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY(port.setBaudRate(baudRate));
        // Of the frame, only the stop bits are given to QSerialPort.
        QVERIFY(port.setStopBits(frame.at(2) == '2' ? QSerialPort::TwoStop : QSerialPort::OneStop));
        startedAt = ProcessStats::wallMicroseconds();
        QCOMPARE(port.write(bytes), qint64(size));
        // The loop repeats because one waitForBytesWritten may return while bytes remain. The
        // EventLoop writer skips the loop entirely.
        while (writer == Writer::WaitForBytesWritten && port.bytesToWrite() > 0)
            QVERIFY(port.waitForBytesWritten(5000));
    }
    QVERIFY(head.waitForBytes(size, 20000));
    const qint64 tookUs = ProcessStats::wallMicroseconds() - startedAt;

    QCOMPARE(head.received(), bytes);
    // qint64 comes first so the product cannot overflow int: 21000*11*1e6 is about 2.3e11.
    // Example: 2000*10*1e6/9600 = 2,083,333 us, so the test accepts roughly 1.87 s to 4.17 s.
    const qint64 lineUs = qint64(size) * bitsPerByte * 1000000 / baudRate;
    QVERIFY2(tookUs > lineUs * 9 / 10 && tookUs < lineUs * 2,
             qPrintable(QStringLiteral("%1 us for %2 us of line").arg(tookUs).arg(lineUs)));
    const QVector<UartModel::Departure> departures = model.departures();
    // A single departure means every byte left at one rate and framing.
    QCOMPARE(departures.size(), 1);
    QCOMPARE(departures.first().baudRate, baudRate);
    QCOMPARE(departures.first().bitsPerByte, bitsPerByte);
    QCOMPARE(departures.first().bytes, bytes);
    // A writer woken only below the wakeup mark finds the queue nearly empty each time.
    const QVector<UartModel::Write> writes = model.writes();
    int accepted = 0;
    for (int index = 0; index < writes.size(); ++index) {
        // Every write but the last must take more than capacity minus writableBelow bytes. The
        // last may be a short remainder. The sum shows no byte was lost or counted twice.
        if (index + 1 < writes.size())
            QVERIFY(writes.at(index).accepted >
                    UartModel::queueCapacity - UartModel::writableBelow);
        accepted += writes.at(index).accepted;
    }
    QCOMPARE(accepted, size);
    QCOMPARE(port.error(), QSerialPort::NoError);
}

void TestUartModel::pollReportsRoomOnlyBelowTheWakeupMark()
{
    FakeHead head;
    UartModel model(head.deviceName());
    Line line(head.deviceName(), 38400, "8N1");
    QVERIFY(line.isOpen());
    const LineProbe probe(head.deviceName());
    // Exactly one queue's worth, so the single write fills the model's queue.
    const QByteArray bytes = pseudoRandomBytes(UartModel::queueCapacity);

    const qint64 startedAt = ProcessStats::wallMicroseconds();
    QCOMPARE(line.write(bytes), ssize_t(bytes.size()));
    // A second of line before the mark: the pty itself has room all along.
    QVERIFY(line.outQueue() > UartModel::queueCapacity / 2);
    QVERIFY(!line.transmitterEmpty());
    QVERIFY(!probe.lineHeld());
    // A zero timeout checks at once that POLLOUT is not yet reported.
    QVERIFY(!line.writable(0));

    // POLLOUT arrives only once the queue falls below the wakeup mark.
    QVERIFY(line.writable(10000));
    const qint64 tookUs = ProcessStats::wallMicroseconds() - startedAt;
    const int queued = line.outQueue();
    QVERIFY2(queued >= 0 && queued < UartModel::writableBelow, qPrintable(QString::number(queued)));
    // At 38400 8N1, 3,840 bytes leave a second, so 4,096 bytes take about 1.07 s. POLLOUT before
    // 0.7 s would mean something other than the model's mark woke the writer.
    QVERIFY2(tookUs > 700000, qPrintable(QString::number(tookUs)));

    QVERIFY(head.waitForBytes(bytes.size()));
    QCOMPARE(head.received(), bytes);
    // Once the head holds every byte, the queue must read 0 and the transmitter empty.
    QCOMPARE(line.outQueue(), 0);
    QVERIFY(line.transmitterEmpty());
}

void TestUartModel::heldQueueWaitsForXonOrFlush_data()
{
    QTest::addColumn<bool>("flush");
    QTest::newRow("XON releases it") << false;
    QTest::newRow("tcflush drops it") << true;
}

void TestUartModel::heldQueueWaitsForXonOrFlush()
{
    QFETCH(bool, flush);
    FakeHead head;
    // A short closing wait, so that a failure does not leave a held line closing for long.
    UartModel model(head.deviceName(), 1000);
    // softwareFlow is on, so the pty obeys the head's XOFF.
    Line line(head.deviceName(), 115200, "8N1", true);
    QVERIFY(line.isOpen());
    const LineProbe probe(head.deviceName());
    QVERIFY(holdLine(head, probe));
    // 5,000 bytes is 904 more than the queue holds.
    const QByteArray bytes = pseudoRandomBytes(5000);

    // While held, the queue takes exactly its capacity. The rest fails with EAGAIN because the
    // descriptor is non-blocking.
    QCOMPARE(line.write(bytes), ssize_t(UartModel::queueCapacity));
    QCOMPARE(line.write(bytes.mid(UartModel::queueCapacity)), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    QVERIFY(!line.writable(50));
    // The 300 ms wait shows that nothing leaves or drains while the line is held.
    QTest::qWait(300);
    QCOMPARE(line.outQueue(), UartModel::queueCapacity);
    QVERIFY(!line.transmitterEmpty());
    QCOMPARE(head.received(), QByteArray());

    if (flush) {
        // TCOFLUSH discards the queued output. The queue and transmitter read empty at once,
        // although the line is still held.
        QCOMPARE(::tcflush(line.descriptor(), TCOFLUSH), 0);
        QCOMPARE(line.outQueue(), 0);
        QVERIFY(line.transmitterEmpty());
    }
    // XON is needed in both rows, since the earlier XOFF still holds the line. The "end" marker
    // shows what the queue still held.
    QVERIFY(head.send(QByteArray(1, Xon)));
    QVERIFY(line.writable(5000));
    QCOMPARE(line.write("end"), ssize_t(3));
    const QByteArray expected =
        (flush ? QByteArray() : bytes.left(UartModel::queueCapacity)) + "end";
    QVERIFY(head.waitForBytes(expected.size()));
    QCOMPARE(head.received(), expected);
    // Retried rather than read once, giving the queue count time to reach zero.
    QTRY_COMPARE(line.outQueue(), 0);
    QVERIFY(line.transmitterEmpty());
}

void TestUartModel::closeWaitsForTheQueue_data()
{
    QTest::addColumn<int>("closingWaitMs");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("flushed");
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<bool>("delivered");
    // Held, nothing can drain, so close lasts the 1,500 ms closing wait and then drops the bytes.
    // The 1,450 lower bound allows timer slack.
    QTest::newRow("held: the closing wait, then dropped")
        << 1500 << 115200 << true << false << false << 1450 << 4000 << false;
    // A flushed queue is empty, so close returns at once although the line is held.
    QTest::newRow("flushed: no wait")
        << 1500 << 115200 << true << true << false << 0 << 500 << false;
    // With the head closed nothing can leave, so close does not wait either.
    QTest::newRow("hung up: no wait")
        << 1500 << 115200 << true << false << true << 0 << 500 << false;
    // About a second of line, well short of the closing wait.
    QTest::newRow("draining: until the last byte has left")
        << 10000 << 9600 << false << false << false << 700 << 4000 << true;
}

void TestUartModel::closeWaitsForTheQueue()
{
    QFETCH(int, closingWaitMs);
    QFETCH(int, baudRate);
    QFETCH(bool, held);
    QFETCH(bool, flushed);
    QFETCH(bool, hungUp);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QFETCH(bool, delivered);
    FakeHead head;
    UartModel model(head.deviceName(), closingWaitMs);
    Line line(head.deviceName(), baudRate, "8N1", true);
    QVERIFY(line.isOpen());
    const LineProbe probe(head.deviceName());
    // Holding before the write keeps every one of the 1,000 bytes in the queue at close.
    if (held)
        QVERIFY(holdLine(head, probe));
    const QByteArray bytes = pseudoRandomBytes(1000);
    QCOMPARE(line.write(bytes), ssize_t(bytes.size()));
    if (flushed)
        QCOMPARE(::tcflush(line.descriptor(), TCOFLUSH), 0);
    if (hungUp)
        head.close();

    // Only the close is timed.
    const qint64 startedAt = ProcessStats::wallMicroseconds();
    QCOMPARE(line.closeNow(), 0);
    const qint64 tookMs = (ProcessStats::wallMicroseconds() - startedAt) / 1000;
    QVERIFY2(tookMs >= minMs && tookMs <= maxMs, qPrintable(QString::number(tookMs)));

    // With the head closed there is nothing to send XON through and nothing to receive.
    if (hungUp)
        return;
    // Whatever the queue still held is gone: after XON only the probe's marker comes.
    QVERIFY(head.send(QByteArray(1, Xon)));
    // Gives the XON time to take effect before the probe writes its marker.
    QTest::qWait(300);
    QVERIFY(probe.write("end"));
    const QByteArray expected = (delivered ? bytes : QByteArray()) + "end";
    QVERIFY(head.waitForBytes(expected.size()));
    QCOMPARE(head.received(), expected);
    // The model's queue ends empty in every row that reaches here.
    QCOMPARE(model.queued(), 0);
}

void TestUartModel::settingChangeMeetsQueuedBytes_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("drainsFirst");
    QTest::newRow("TCSANOW: the rest leaves at the new setting") << int(TCSANOW) << false;
    QTest::newRow("TCSADRAIN: all leaves at the old setting") << int(TCSADRAIN) << true;
}

void TestUartModel::settingChangeMeetsQueuedBytes()
{
    QFETCH(int, action);
    QFETCH(bool, drainsFirst);
    FakeHead head;
    UartModel model(head.deviceName());
    // 9600 8N1 moves 960 bytes a second, so 1,000 bytes take about 1.04 s.
    Line line(head.deviceName(), 9600, "8N1");
    QVERIFY(line.isOpen());
    const QByteArray bytes = pseudoRandomBytes(1000);
    QCOMPARE(line.write(bytes), ssize_t(bytes.size()));
    // Some bytes have left at the old setting, most are still queued.
    QVERIFY(head.waitForBytes(100));

    const qint64 startedAt = ProcessStats::wallMicroseconds();
    // Parity counts although the pty drops it: the frame comes from the call.
    QVERIFY(setLine(line.descriptor(), 19200, "8E1", false, action));
    const qint64 tookUs = ProcessStats::wallMicroseconds() - startedAt;
    // TCSADRAIN waits for about 900 queued bytes, roughly 0.94 s, so it takes over 0.5 s. TCSANOW
    // returns at once.
    QVERIFY2((tookUs > 500000) == drainsFirst, qPrintable(QString::number(tookUs)));
    QCOMPARE(line.write("end"), ssize_t(3));
    QVERIFY(head.waitForBytes(bytes.size() + 3));

    const QVector<UartModel::Departure> departures = model.departures();
    // Two departures: 9600 at 10 bits, then 19200 with 8E1, which is 11 bits. Under TCSANOW the
    // unsent part of the 1,000 bytes joins "end" in the second one. Under TCSADRAIN the first
    // holds all 1,000 and the second only "end".
    QCOMPARE(departures.size(), 2);
    QCOMPARE(departures.at(0).baudRate, 9600);
    QCOMPARE(departures.at(0).bitsPerByte, 10);
    QCOMPARE(departures.at(1).baudRate, 19200);
    QCOMPARE(departures.at(1).bitsPerByte, 11);
    QCOMPARE(departures.at(0).bytes.size() == bytes.size(), drainsFirst);
    QCOMPARE(departedBytes(departures), bytes + "end");
    QCOMPARE(head.received(), bytes + "end");
}

QTEST_GUILESS_MAIN(TestUartModel)
#include "tst_uartmodel.moc"
