/*
 * Drives SerialPort against pseudo-terminals to check that bytes cross the line intact, that
 * settings reach the line and invalid ones are refused. It also checks how the port behaves on
 * failed opens, device loss, writes from two threads, and settings or closes issued while written
 * bytes are still held back. PortHost places a port in the test thread or in a worker thread of
 * its own, and FakeHead and PtyPair serve as the far end. HeldLine opens a port on a line the far
 * end has stopped with XOFF, so written bytes cannot leave. Several tests add a UartModel so the
 * pty sends like a UART, and they judge the port from the far end's bytes, elapsed and CPU time,
 * and warning counts.
 */
#include "fakehead.h"
#include "lineprobe.h"
#include "serialport.h"
#include "uartmodel.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include <poll.h>
#include <unistd.h>

// Registers the setting enums so they can be QTest data columns and QFETCH types.
Q_DECLARE_METATYPE(SerialPort::BaudRateType)
Q_DECLARE_METATYPE(SerialPort::DataBitsType)
Q_DECLARE_METATYPE(SerialPort::ParityType)
Q_DECLARE_METATYPE(SerialPort::StopBitsType)
Q_DECLARE_METATYPE(SerialPort::FlowType)

namespace {

// A port that lives either in the test thread or, as in the console, in a worker thread of
// its own; it is deleted in its own thread.
class PortHost
{
public:
    // The port is created in the test thread and moved after the worker has started, so events
    // posted to it afterwards run in the worker's loop.
    explicit PortHost(bool inWorker)
        : port(new SerialPort(SerialPort::EventDriven))
    {
        if (inWorker) {
            worker.start();
            port->moveToThread(&worker);
        }
    }
    ~PortHost()
    {
        // deleteLater leaves the deletion to the worker thread; wait blocks the test thread until
        // the worker has finished.
        if (worker.isRunning()) {
            port->deleteLater();
            worker.quit();
            worker.wait();
        } else {
            // A port that never moved is deleted directly in the test thread.
            delete port;
        }
    }

    SerialPort *port;
    QThread worker;
};

// Adds a test-thread row and a worker-thread row for the named case, filling the bool inWorker
// column.
void addPlaces(const char *name)
{
    QTest::newRow(qPrintable(QStringLiteral("%1, test thread").arg(QLatin1String(name)))) << false;
    QTest::newRow(qPrintable(QStringLiteral("%1, worker thread").arg(QLatin1String(name)))) << true;
}

// Values 0 to 255 in order: 256 bytes covering every byte value.
QByteArray allByteValues()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

// The fixed seed 2024 gives the same bytes for the same size on every run.
QByteArray pseudoRandomBytes(int size)
{
    QRandomGenerator generator(2024);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Counts the warnings logged, from any thread, while it exists.
class WarningCounter
{
public:
    // The count is static and reset here, so only one counter should exist at a time; the replaced
    // handler is kept for the destructor.
    WarningCounter()
    {
        count = 0;
        previous = qInstallMessageHandler(&WarningCounter::handle);
    }
    ~WarningCounter() { qInstallMessageHandler(previous); }
    int warnings() const { return count; }

private:
    // Counts only warnings; no message is passed on to the previous handler while the counter
    // exists.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &)
    {
        if (type == QtWarningMsg)
            ++count;
    }

    // Atomic because warnings may be logged from the port's worker thread while the test thread
    // reads the count.
    static inline std::atomic<int> count{0};
    QtMessageHandler previous;
};

// CPU time of all threads in the process, in microseconds: 1 s and 250,000,000 ns give 1,250,000.
qint64 processCpuMicroseconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000000 + used.tv_nsec / 1000;
}

// True only when write reports the whole buffer accepted; -1 or a short count fails.
bool writeAll(SerialPort *port, const QByteArray &bytes)
{
    return port->write(bytes.constData(), bytes.size()) == bytes.size();
}

// Reads from the far end until count bytes have come or timeoutMs has passed.
QByteArray readFarEnd(int master, int count, int timeoutMs = 5000)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    // Polls in 10 ms steps so the timeout is checked even when nothing arrives; on timeout the
    // result is short, and one read may bring more than count.
    while (bytes.size() < count && !clock.hasExpired(timeoutMs)) {
        pollfd line{master, POLLIN, 0};
        if (::poll(&line, 1, 10) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, int(got));
    }
    return bytes;
}

// Rows for a bare pty and for one sending like a UART, filling the bool uart column.
void addLines()
{
    QTest::newRow("pty") << false;
    QTest::newRow("uart") << true;
}

// The pty made to send like a UART, or left bare.
std::unique_ptr<UartModel> uartOn(const PtyPair &line, bool uart)
{
    return uart ? std::make_unique<UartModel>(line.deviceName()) : nullptr;
}

// A port in a worker thread at 2400 baud with software flow control, open on a line (bare, or
// sending like a UART) that the far end holds with XOFF.
struct HeldLine
{
    // model is built from line in the initializer, which works because line is declared before it;
    // probe likewise.
    explicit HeldLine(bool uart)
        : model(uartOn(line, uart))
    {}

    bool open()
    {
        // Settings are stored before the open, so the port opens at 2400 baud with XON/XOFF.
        port->setPortName(line.deviceName());
        port->setBaudRate(SerialPort::BAUD2400);
        port->setFlowControl(SerialPort::FLOW_XONXOFF);
        // Each step runs only if the previous one succeeded; the far end sends XOFF (0x13) and the
        // open waits until the probe reports the line held.
        return line.isValid() && probe.isValid() && port->open(QIODevice::ReadWrite) &&
               line.write("\x13") && QTest::qWaitFor([this] { return probe.lineHeld(); });
    }

    PtyPair line;
    const LineProbe probe{line.deviceName()};
    const std::unique_ptr<UartModel> model;
    PortHost host{true}; // the port goes first, then its model and its line
    // host is declared before port, so host.port is set when port is initialised.
    SerialPort *port = host.port;
};

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void writtenBytesArriveIntactInOrder_data();
    void writtenBytesArriveIntactInOrder();
    void receivedBytesReachReadAllInOwningThread_data();
    void receivedBytesReachReadAllInOwningThread();
    void settingsReachTheLine_data();
    void settingsReachTheLine();
    void dataAndStopBitRules_data();
    void dataAndStopBitRules();
    void oneAndHalfStopBitsLeaveTheOpenLineAlone();
    void oneAndHalfStopBitsDoNotStopTheOpen();
    void openWithoutDeviceFails_data();
    void openWithoutDeviceFails();
    void deviceLossClosesThePort_data();
    void deviceLossClosesThePort();
    void writesFromTwoThreadsStayWholeAndOrdered();
    void bytesWrittenBeforeACloseLeaveFirst_data();
    void bytesWrittenBeforeACloseLeaveFirst();
    void bytesWrittenBeforeANewSettingLeaveAtTheOldOne_data();
    void bytesWrittenBeforeANewSettingLeaveAtTheOldOne();
    void aWaitThatGivesUpDropsWhatIsLeft_data();
    void aWaitThatGivesUpDropsWhatIsLeft();
    void aSettingInForceNeitherWaitsNorDrops_data();
    void aSettingInForceNeitherWaitsNorDrops();
    void callsReturnWhileThePortThreadStops();
};

void TestSerialPort::writtenBytesArriveIntactInOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("inWorker");
    for (const bool inWorker : {false, true}) {
        const char *place = inWorker ? "worker thread" : "test thread";
        QTest::addRow("every byte value, %s", place) << allByteValues() << inWorker;
        // 256 KiB of fixed pseudo-random bytes checks that a large write is neither cut nor
        // reordered.
        QTest::addRow("256 KiB, %s", place) << pseudoRandomBytes(256 * 1024) << inWorker;
    }
}

void TestSerialPort::writtenBytesArriveIntactInOrder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, inWorker);
    FakeHead head;
    PortHost host(inWorker);
    host.port->setPortName(head.deviceName());
    QVERIFY(host.port->open(QIODevice::ReadWrite));

    // The whole buffer must be accepted by one write call, from the test thread even when the port
    // lives in the worker.
    QVERIFY(writeAll(host.port, bytes));

    QVERIFY(head.waitForBytes(bytes.size()));
    QCOMPARE(head.received(), bytes);
}

void TestSerialPort::receivedBytesReachReadAllInOwningThread_data()
{
    QTest::addColumn<bool>("inWorker");
    addPlaces("every byte value twice");
}

void TestSerialPort::receivedBytesReachReadAllInOwningThread()
{
    QFETCH(bool, inWorker);
    FakeHead head;
    PortHost host(inWorker);
    SerialPort *port = host.port;
    QMutex lock;
    QByteArray collected;
    QSet<QThread *> signalThreads;
    // A direct connection with the port as context runs the lambda in whichever thread emits
    // readyRead; the mutex is needed because that may be the worker while the test thread reads
    // collected.
    connect(
        port, &SerialPort::readyRead, port,
        [&] {
            const QByteArray bytes = port->readAll();
            QMutexLocker guard(&lock);
            collected += bytes;
            signalThreads.insert(QThread::currentThread());
        },
        Qt::DirectConnection);
    port->setPortName(head.deviceName());
    QVERIFY(port->open(QIODevice::ReadWrite));

    // 512 bytes, every value twice.
    const QByteArray sent = allByteValues() + allByteValues();
    QVERIFY(head.send(sent));

    const auto collectedSoFar = [&] {
        QMutexLocker guard(&lock);
        return collected;
    };
    // Retries for up to 10 s, since the bytes may arrive over several readyRead signals.
    QTRY_COMPARE_WITH_TIMEOUT(collectedSoFar(), sent, 10000);
    QMutexLocker guard(&lock);
    // Every readyRead must come from the port's own thread: the worker when moved, else the test
    // thread.
    QCOMPARE(signalThreads, QSet<QThread *>{inWorker ? &host.worker : QThread::currentThread()});
}

void TestSerialPort::settingsReachTheLine_data()
{
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<SerialPort::BaudRateType>("baud");
    QTest::addColumn<SerialPort::DataBitsType>("dataBits");
    QTest::addColumn<SerialPort::ParityType>("parity");
    QTest::addColumn<SerialPort::StopBitsType>("stopBits");
    QTest::addColumn<SerialPort::FlowType>("flow");
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<bool>("lineOdd");
    QTest::addColumn<int>("lineStopBits");
    QTest::addColumn<bool>("lineHardwareFlow");
    QTest::addColumn<bool>("lineSoftwareFlow");

    // A pty keeps neither data bits nor the parity enable (see LineSettings); the odd flag,
    // the stop bits, the speed and the flow control are what the line shows.
    for (const bool whileOpen : {false, true}) {
        const char *when = whileOpen ? "while open" : "before open";
        QTest::addRow("9600 8N1, %s", when)
            << whileOpen << SerialPort::BAUD9600 << SerialPort::DATA_8 << SerialPort::PAR_NONE
            << SerialPort::STOP_1 << SerialPort::FLOW_OFF << 9600 << false << 1 << false << false;
        // Hardware flow shows as the line's hardware flag and XON/XOFF as its software flag; even
        // parity reads as not odd.
        QTest::addRow("2400 7E2 hardware flow, %s", when)
            << whileOpen << SerialPort::BAUD2400 << SerialPort::DATA_7 << SerialPort::PAR_EVEN
            << SerialPort::STOP_2 << SerialPort::FLOW_HARDWARE << 2400 << false << 2 << true
            << false;
        QTest::addRow("115200 8O1 XON/XOFF, %s", when)
            << whileOpen << SerialPort::BAUD115200 << SerialPort::DATA_8 << SerialPort::PAR_ODD
            << SerialPort::STOP_1 << SerialPort::FLOW_XONXOFF << 115200 << true << 1 << false
            << true;
        QTest::addRow("57600 6O2, %s", when)
            << whileOpen << SerialPort::BAUD57600 << SerialPort::DATA_6 << SerialPort::PAR_ODD
            << SerialPort::STOP_2 << SerialPort::FLOW_OFF << 57600 << true << 2 << false << false;
        QTest::addRow("1200 5N1, %s", when)
            << whileOpen << SerialPort::BAUD1200 << SerialPort::DATA_5 << SerialPort::PAR_NONE
            << SerialPort::STOP_1 << SerialPort::FLOW_OFF << 1200 << false << 1 << false << false;
    }
}

void TestSerialPort::settingsReachTheLine()
{
    QFETCH(bool, whileOpen);
    QFETCH(SerialPort::BaudRateType, baud);
    QFETCH(SerialPort::DataBitsType, dataBits);
    QFETCH(SerialPort::ParityType, parity);
    QFETCH(SerialPort::StopBitsType, stopBits);
    QFETCH(SerialPort::FlowType, flow);
    FakeHead head;
    // The port always lives in a worker here, so the setters below are called from another thread.
    PortHost host(true);
    SerialPort *port = host.port;
    port->setPortName(head.deviceName());
    // Rows differ in whether the setters meet an open or a closed port.
    if (whileOpen)
        QVERIFY(port->open(QIODevice::ReadWrite));
    const LineSettings lineBefore = head.lineSettings();

    port->setBaudRate(baud);
    port->setDataBits(dataBits);
    port->setParity(parity);
    port->setStopBits(stopBits);
    port->setFlowControl(flow);

    if (!whileOpen) {
        // A closed port only stores: the line is as it was until the open.
        QCOMPARE(head.lineSettings().baudRate, lineBefore.baudRate);
        QCOMPARE(head.lineSettings().stopBits, lineBefore.stopBits);
        QVERIFY(port->open(QIODevice::ReadWrite));
    }
    const LineSettings line = head.lineSettings();
    QTEST(line.baudRate, "lineBaud");
    QTEST(line.parityOdd, "lineOdd");
    QTEST(line.stopBits, "lineStopBits");
    QTEST(line.hardwareFlow, "lineHardwareFlow");
    QTEST(line.softwareFlow, "lineSoftwareFlow");
    // The getters must return what was set in both cases, including data bits and parity, which
    // the line does not show.
    QCOMPARE(port->baudRate(), baud);
    QCOMPARE(port->dataBits(), dataBits);
    QCOMPARE(port->parity(), parity);
    QCOMPARE(port->stopBits(), stopBits);
    QCOMPARE(port->flowControl(), flow);
}

void TestSerialPort::dataAndStopBitRules_data()
{
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<SerialPort::DataBitsType>("startData");
    QTest::addColumn<SerialPort::StopBitsType>("startStop");
    QTest::addColumn<bool>("changeData"); // else the stop bits change
    QTest::addColumn<int>("value");
    QTest::addColumn<SerialPort::DataBitsType>("expectedData");
    QTest::addColumn<SerialPort::StopBitsType>("expectedStop");

    const auto D5 = SerialPort::DATA_5;
    const auto D6 = SerialPort::DATA_6;
    const auto D8 = SerialPort::DATA_8;
    const auto S1 = SerialPort::STOP_1;
    const auto S15 = SerialPort::STOP_1_5;
    const auto S2 = SerialPort::STOP_2;
    // In these rows a refused change leaves both values as they were: 4 and 9 data bits, 5 data
    // bits with 2 stop bits, 6 or 8 data bits with 1.5 stop bits, 1.5 stop bits with 6 data bits,
    // 2 stop bits with 5 data bits, and the stop-bit value 3.
    for (const bool whileOpen : {false, true}) {
        const char *when = whileOpen ? "open" : "closed";
        QTest::addRow("4 data bits refused, %s", when)
            << whileOpen << D8 << S1 << true << 4 << D8 << S1;
        QTest::addRow("9 data bits refused, %s", when)
            << whileOpen << D8 << S1 << true << 9 << D8 << S1;
        QTest::addRow("5 data bits with 1 stop bit, %s", when)
            << whileOpen << D8 << S1 << true << 5 << D5 << S1;
        QTest::addRow("5 data bits refused with 2 stop bits, %s", when)
            << whileOpen << D8 << S2 << true << 5 << D8 << S2;
        QTest::addRow("6 data bits refused with 1.5 stop bits, %s", when)
            << whileOpen << D5 << S15 << true << 6 << D5 << S15;
        QTest::addRow("8 data bits refused with 1.5 stop bits, %s", when)
            << whileOpen << D5 << S15 << true << 8 << D5 << S15;
        QTest::addRow("1.5 stop bits with 5 data bits, %s", when)
            << whileOpen << D5 << S1 << false << int(S15) << D5 << S15;
        QTest::addRow("1.5 stop bits refused with 6 data bits, %s", when)
            << whileOpen << D6 << S1 << false << int(S15) << D6 << S1;
        QTest::addRow("2 stop bits with 6 data bits, %s", when)
            << whileOpen << D6 << S1 << false << int(S2) << D6 << S2;
        QTest::addRow("2 stop bits refused with 5 data bits, %s", when)
            << whileOpen << D5 << S1 << false << int(S2) << D5 << S1;
        QTest::addRow("1 stop bit after 1.5, %s", when)
            << whileOpen << D5 << S15 << false << int(S1) << D5 << S1;
        QTest::addRow("unknown stop-bit value refused, %s", when)
            << whileOpen << D8 << S2 << false << 3 << D8 << S2;
    }
}

void TestSerialPort::dataAndStopBitRules()
{
    QFETCH(bool, whileOpen);
    QFETCH(SerialPort::DataBitsType, startData);
    QFETCH(SerialPort::StopBitsType, startStop);
    QFETCH(bool, changeData);
    QFETCH(int, value);
    FakeHead head;
    // This port is not in a PortHost, so it stays in the test thread.
    SerialPort port;
    port.setPortName(head.deviceName());
    if (whileOpen)
        QVERIFY(port.open(QIODevice::ReadWrite));
    // The starting pair is set after the optional open and then checked, so each row starts from
    // known values.
    port.setDataBits(startData);
    port.setStopBits(startStop);
    QCOMPARE(port.dataBits(), startData);
    QCOMPARE(port.stopBits(), startStop);

    if (changeData)
        port.setDataBits(static_cast<SerialPort::DataBitsType>(value));
    else
        port.setStopBits(static_cast<SerialPort::StopBitsType>(value));

    QTEST(port.dataBits(), "expectedData");
    QTEST(port.stopBits(), "expectedStop");
    // Neither an accepted nor a refused change may close an open port or open a closed one.
    QCOMPARE(port.isOpen(), whileOpen);
}

void TestSerialPort::oneAndHalfStopBitsLeaveTheOpenLineAlone()
{
    FakeHead head;
    SerialPort port;
    port.setPortName(head.deviceName());
    port.setDataBits(SerialPort::DATA_5);
    QVERIFY(port.open(QIODevice::ReadWrite));
    // Two stop bits put on the line from elsewhere show whether the port touches it.
    LineSettings line = head.lineSettings();
    line.stopBits = 2;
    // The settings are put on the line through the head's pair, not through the port.
    QVERIFY(head.pair().setLineSettings(line));

    // 1.5 stop bits with 5 data bits are accepted and stored, but the line keeps its 2 stop bits.
    port.setStopBits(SerialPort::STOP_1_5);

    QCOMPARE(port.stopBits(), SerialPort::STOP_1_5);
    QCOMPARE(head.lineSettings().stopBits, 2);
    QVERIFY(port.isOpen());
    // The port still applies later settings while open: the baud change reaches the line.
    port.setBaudRate(SerialPort::BAUD19200);
    QCOMPARE(head.lineSettings().baudRate, 19200);
}

void TestSerialPort::oneAndHalfStopBitsDoNotStopTheOpen()
{
    FakeHead head;
    SerialPort port;
    port.setPortName(head.deviceName());
    port.setBaudRate(SerialPort::BAUD4800);
    port.setDataBits(SerialPort::DATA_5);
    port.setStopBits(SerialPort::STOP_1_5);

    // 1.5 stop bits stored before the open must not make it fail; the line then shows 1 stop bit
    // at 4800 baud.
    QVERIFY(port.open(QIODevice::ReadWrite));

    QCOMPARE(port.stopBits(), SerialPort::STOP_1_5);
    QCOMPARE(head.lineSettings().baudRate, 4800);
    QCOMPARE(head.lineSettings().stopBits, 1);
    // A write after that open still reaches the far end.
    QVERIFY(writeAll(&port, "\x11\x13"));
    QVERIFY(head.waitForBytes(2));
}

void TestSerialPort::openWithoutDeviceFails_data()
{
    QTest::addColumn<QString>("name");
    // Each name here must fail to open: a missing path, two text values and an empty name.
    QTest::newRow("missing device path") << QStringLiteral("/dev/pts/no-such-device");
    QTest::newRow("registry failure text nokey") << QStringLiteral("nokey");
    QTest::newRow("registry failure text") << QStringLiteral("Cannot open regedit!");
    QTest::newRow("empty name") << QString();
}

void TestSerialPort::openWithoutDeviceFails()
{
    QFETCH(QString, name);
    SerialPort port;
    port.setPortName(name);

    QVERIFY(!port.open(QIODevice::ReadWrite));

    QVERIFY(!port.isOpen());
    // Created after the failed open, so only warnings from the calls below count; a closed port
    // must answer each one quietly.
    const WarningCounter counter;
    QCOMPARE(port.write("x", 1), qint64(-1));
    QVERIFY(port.readAll().isEmpty());
    port.flush();
    port.close();
    QCOMPARE(counter.warnings(), 0);
    // The failure leaves the port usable.
    FakeHead head;
    port.setPortName(head.deviceName());
    QVERIFY(port.open(QIODevice::ReadWrite));
}

void TestSerialPort::deviceLossClosesThePort_data()
{
    QTest::addColumn<bool>("inWorker");
    addPlaces("master closed");
}

void TestSerialPort::deviceLossClosesThePort()
{
    QFETCH(bool, inWorker);
    FakeHead head;
    PortHost host(inWorker);
    SerialPort *port = host.port;
    port->setPortName(head.deviceName());
    QVERIFY(port->open(QIODevice::ReadWrite));
    QVERIFY(writeAll(port, "before"));
    QVERIFY(head.waitForBytes(6));
    // The loss must log a warning starting "Serial port" and containing "gone"; QTest fails the
    // test if it is never logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Serial port .* gone")));

    head.close();

    // Allows up to 10 s for the port to notice the loss and close itself, from whichever thread
    // owns it.
    QTRY_VERIFY_WITH_TIMEOUT(!port->isOpen(), 10000);
    // Idle after the loss: a notifier left firing would burn the whole interval.
    const qint64 cpuBefore = processCpuMicroseconds();
    QTest::qWait(500);
    const qint64 cpuUsed = processCpuMicroseconds() - cpuBefore;
    // 150,000 µs within 500 ms is 30% of one core, well below what a loop spinning for the whole
    // interval would use.
    QVERIFY2(cpuUsed < 150000, qPrintable(QStringLiteral("%1 us CPU in 500 ms").arg(cpuUsed)));
    {
        const WarningCounter counter;
        // A write after the loss returns -1 without any warning.
        QCOMPARE(port->write("lost", 4), qint64(-1));
        QCOMPARE(counter.warnings(), 0);
    }
    QVERIFY(!port->isOpen());

    // The port must then open again on the reopened device, and the far end must hold only
    // "after".
    QVERIFY(head.reopen());
    port->setPortName(head.deviceName());
    QVERIFY(port->open(QIODevice::ReadWrite));
    QVERIFY(writeAll(port, "after"));
    QVERIFY(head.waitForBytes(5));
    QCOMPARE(head.received(), QByteArray("after"));
}

void TestSerialPort::writesFromTwoThreadsStayWholeAndOrdered()
{
    constexpr int framesPerThread = 400;
    constexpr int frameSize = 4;
    const auto frame = [](char tag, int sequence) {
        // Tag, sequence high byte, sequence low byte and 0xff: sequence 399 gives 'T', 0x01, 0x8f,
        // 0xff.
        const char bytes[frameSize] = {tag, char(sequence >> 8), char(sequence & 0xff), '\xff'};
        return QByteArray(bytes, frameSize);
    };
    FakeHead head;
    PortHost host(true);
    SerialPort *port = host.port;
    port->setPortName(head.deviceName());
    QVERIFY(port->open(QIODevice::ReadWrite));

    // The worker writes one frame per turn of its event loop, so the test thread's calls,
    // queued to the same loop, fall in between.
    std::function<void(int)> workerWrite = [&](int sequence) {
        // The chain ends after frames 0 to 399.
        if (sequence == framesPerThread)
            return;
        writeAll(port, frame('W', sequence));
        // Each next frame is queued rather than called, so the loop can run the test thread's
        // calls in between.
        QMetaObject::invokeMethod(
            port, [&workerWrite, sequence] { workerWrite(sequence + 1); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        port, [&workerWrite] { workerWrite(0); }, Qt::QueuedConnection);
    // The test thread writes to the port living in the worker, concurrently with the worker's
    // chain.
    for (int sequence = 0; sequence < framesPerThread; ++sequence)
        QVERIFY(writeAll(port, frame('T', sequence)));

    // 2 × 400 × 4 = 3200 bytes in all.
    QVERIFY(head.waitForBytes(2 * framesPerThread * frameSize));
    const QByteArray received = head.received();
    QCOMPARE(received.size(), 2 * framesPerThread * frameSize);
    QMap<char, int> nextSequence{{'T', 0}, {'W', 0}};
    // Frames are checked in 4-byte steps, so a split or mixed frame shows as an unknown tag or
    // wrong sequence; each tag's sequence must rise by one, so both threads keep their order while
    // interleaving freely.
    for (int at = 0; at < received.size(); at += frameSize) {
        const QByteArray piece = received.mid(at, frameSize);
        QVERIFY2(nextSequence.contains(piece.at(0)), qPrintable(piece.toHex()));
        QCOMPARE(piece, frame(piece.at(0), nextSequence[piece.at(0)]++));
    }
    QCOMPARE(nextSequence.value('T'), framesPerThread);
    QCOMPARE(nextSequence.value('W'), framesPerThread);
}

void TestSerialPort::bytesWrittenBeforeACloseLeaveFirst_data()
{
    QTest::addColumn<bool>("uart");
    addLines();
}

// A close from another thread is queued behind the write that came before it, and
// QSerialPort would drop what it has not yet handed to the device.
void TestSerialPort::bytesWrittenBeforeACloseLeaveFirst()
{
    QFETCH(bool, uart);
    // line is declared before model and host, so it is destroyed after them.
    PtyPair line;
    QVERIFY(line.isValid());
    const std::unique_ptr<UartModel> model = uartOn(line, uart);
    PortHost host(true);
    SerialPort *port = host.port;
    port->setPortName(line.deviceName());
    // Fifty rounds of open, write and close on the same port.
    for (int round = 0; round < 50; ++round) {
        QVERIFY(port->open(QIODevice::ReadWrite));
        // Seven bytes whose sixth is the round number, so bytes left over from another round would
        // not match.
        const QByteArray stop = QByteArray::fromHex("ff01000000") + char(round) + '\x01';

        QVERIFY(writeAll(port, stop));
        // The close comes from the test thread right after the write, while the port lives in the
        // worker.
        port->close();

        // The far end must receive all seven bytes despite the immediate close.
        QCOMPARE(readFarEnd(line.master(), stop.size()), stop);
    }
}

void TestSerialPort::bytesWrittenBeforeANewSettingLeaveAtTheOldOne_data()
{
    QTest::addColumn<bool>("uart");
    QTest::addColumn<int>("holdMs");
    // A pty sends at once, so the line can stay held for most of the wait. A UART then still
    // needs the bytes' line time, so its hold must stay within the wait's margin.
    QTest::newRow("pty") << false << 800;
    QTest::newRow("uart") << true << 100;
}

// The far end holds the line with XOFF, so the bytes cannot leave: the new rate must wait for
// them, as long as they need at the rate they were written under (1.25 s here, and 0.03 s at
// the new one) plus a margin, instead of overtaking them.
void TestSerialPort::bytesWrittenBeforeANewSettingLeaveAtTheOldOne()
{
    QFETCH(bool, uart);
    QFETCH(int, holdMs);
    HeldLine held(uart);
    QVERIFY(held.open());
    SerialPort *port = held.port;
    PtyPair &line = held.line;
    const QByteArray bytes = pseudoRandomBytes(300);

    QVERIFY(writeAll(port, bytes));
    // setBaudRate runs in its own thread because it must wait for the held bytes, which leaves the
    // test thread free to release the line.
    std::thread changer([port] { port->setBaudRate(SerialPort::BAUD115200); });
    QTest::qWait(holdMs);
    // After holdMs with the line still held, the line rate must still be 2400.
    const int rateWhileHeld = line.lineSettings().baudRate;
    // XON (0x11) releases the line so the bytes, and then the new rate, can go.
    QVERIFY(line.write("\x11"));
    // join returns once the new setting has been applied.
    changer.join();

    QCOMPARE(rateWhileHeld, 2400);
    QCOMPARE(readFarEnd(line.master(), bytes.size()), bytes);
    QCOMPARE(line.lineSettings().baudRate, 115200);
    if (held.model) {
        // With the UART model, every recorded departure must have been at 2400, never at the new
        // rate.
        for (const UartModel::Departure &departure : held.model->departures())
            QCOMPARE(departure.baudRate, 2400);
    }
}

void TestSerialPort::aWaitThatGivesUpDropsWhatIsLeft_data()
{
    QTest::addColumn<bool>("uart");
    QTest::addColumn<bool>("close");
    for (const bool uart : {false, true}) {
        const char *line = uart ? "uart" : "pty";
        QTest::addRow("new setting, %s", line) << uart << false;
        QTest::addRow("close, %s", line) << uart << true;
    }
}

// 1,000 bytes at 2400 baud need over four seconds, so a held line makes the wait give up at
// its two-second bound. What is left must not go out later at the new settings, nor hold the
// close: on a UART the kernel's last close waits up to 30 s for the driver's queue.
void TestSerialPort::aWaitThatGivesUpDropsWhatIsLeft()
{
    QFETCH(bool, uart);
    QFETCH(bool, close);
    HeldLine held(uart);
    QVERIFY(held.open());
    SerialPort *port = held.port;
    PtyPair &line = held.line;
    QVERIFY(writeAll(port, pseudoRandomBytes(1000)));
    // A short pause before the close or the new setting.
    QTest::qWait(100);

    QElapsedTimer clock;
    clock.start();
    if (close)
        port->close();
    else
        port->setBaudRate(SerialPort::BAUD9600);
    // The time taken by the call alone, measured before the line is released.
    const qint64 took = clock.elapsed();
    // XON is sent only after the call has returned, so anything still queued could now leave.
    QVERIFY(line.write("\x11"));

    // The bound sits above the wait's two-second limit and far below the 30 s a UART's last close
    // may take.
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    // Any byte within 1 s of the release would be a leftover sent late; the result must be empty.
    QCOMPARE(readFarEnd(line.master(), 1, 1000), QByteArray());
    // With the model, nothing may remain queued in it either.
    if (held.model)
        QCOMPARE(held.model->queued(), 0);
}

void TestSerialPort::aSettingInForceNeitherWaitsNorDrops_data()
{
    QTest::addColumn<bool>("uart");
    addLines();
}

// The window sets all five settings again after every open and before the upgrade's connect
// frame. Values already in force must leave what is going out alone: a wait for a held line
// would give up and drop it.
void TestSerialPort::aSettingInForceNeitherWaitsNorDrops()
{
    QFETCH(bool, uart);
    HeldLine held(uart);
    QVERIFY(held.open());
    SerialPort *port = held.port;
    const QByteArray bytes = pseudoRandomBytes(1000);
    QVERIFY(writeAll(port, bytes));

    // Each setter gets the value already in force, so none may wait for the held line or drop the
    // 1000 bytes.
    port->setBaudRate(port->baudRate());
    port->setDataBits(port->dataBits());
    port->setParity(port->parity());
    port->setStopBits(port->stopBits());
    port->setFlowControl(port->flowControl());
    QVERIFY(held.line.write("\x11"));

    // All 1000 bytes must arrive; 10 s leaves room for the UART model, which needs over four
    // seconds for them.
    QCOMPARE(readFarEnd(held.line.master(), bytes.size(), 10000), bytes);
}

// The port's thread may end between a call's look at it and the call's delivery; the call
// must still return. The calls run in a thread of their own, so a hang fails the test instead
// of stalling it.
void TestSerialPort::callsReturnWhileThePortThreadStops()
{
    // Set by the caller thread once all rounds are done; atomic because the test thread polls it.
    std::atomic<bool> finished{false};
    std::thread caller([&finished] {
        for (int round = 0; round < 200; ++round) {
            // owner is declared before port, so port is destroyed first, in the caller thread,
            // after owner has stopped.
            QThread owner;
            SerialPort port;
            port.moveToThread(&owner);
            owner.start();
            // quit follows start at once, so the setTimeout calls race with the thread ending.
            owner.quit();
            for (int call = 0; call < 20; ++call)
                port.setTimeout(call);
            owner.wait();
        }
        finished = true;
    });
    QElapsedTimer clock;
    clock.start();
    // Polls every 10 ms for up to 60 s.
    while (!finished && !clock.hasExpired(60000))
        QThread::msleep(10);
    if (!finished) {
        // Detach is needed before failing: a joinable std::thread destroyed on return would call
        // std::terminate.
        caller.detach();
        QFAIL("a call into the stopping thread never returned");
    }
    caller.join();
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
