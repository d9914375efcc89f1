#pragma once

#include <QDeadlineTimer>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <functional>

class QSerialPort;

// A serial port in event-driven mode: arriving bytes raise readyRead without polling.
//
// Callable from any thread. The underlying QSerialPort belongs to the thread this object
// lives in; calls made from another thread are handed to that thread and waited for, so
// calls are serialised and keep their order. The owning thread never waits on another one,
// and readyRead is emitted in it. Move the object to its thread before opening it.
//
// Settings are stored while the port is closed and applied at open; while it is open they
// are applied at once, and a value already in force changes nothing. Data bits and stop bits are
// judged against each other: 4 data bits are refused, 1.5 stop bits are refused with more than 5
// data bits and 2 stop bits with 5 data bits; a refused value leaves that setting as it was. A
// value the system cannot put on the line (1.5 stop bits outside Windows) is stored all the same
// and leaves the line as it is.
//
// Writes are buffered and leave from the owning thread's event loop. What was written before
// a close or a settings change leaves first, at the settings it was written under; a wait for
// a line that does not drain (flow control held, device gone) gives up after the time the
// pending bytes need at those settings, plus a margin, and never after over two seconds, and
// then discards what is left, in the port's buffer and in the driver's queue.
//
// Writes on a closed port are dropped without a word. When the device goes away while open
// (an unplugged adapter), the port closes itself once, emits deviceGone, and stays closed
// until opened again.
class SerialPort : public QObject
{
    Q_OBJECT

public:
    enum QueryMode { Polling, EventDriven };
    enum BaudRateType {
        BAUD1200 = 1200,
        BAUD2400 = 2400,
        BAUD4800 = 4800,
        BAUD9600 = 9600,
        BAUD19200 = 19200,
        BAUD38400 = 38400,
        BAUD57600 = 57600,
        BAUD115200 = 115200
    };
    enum DataBitsType { DATA_5 = 5, DATA_6 = 6, DATA_7 = 7, DATA_8 = 8 };
    enum ParityType { PAR_NONE, PAR_ODD, PAR_EVEN };
    enum StopBitsType { STOP_1, STOP_1_5, STOP_2 };
    enum FlowType { FLOW_OFF, FLOW_HARDWARE, FLOW_XONXOFF };

    explicit SerialPort(QueryMode mode = EventDriven, QObject *parent = nullptr);
    ~SerialPort() override;

    void setPortName(const QString &name);
    QString portName() const;

    bool open(QIODevice::OpenMode mode);
    bool isOpen() const;
    // Tells one open from the next: a number of its own for each open, 0 while closed.
    quint64 openSession() const;
    // Waits until every byte written so far has left the line, within the bound below.
    void flush();
    // Bytes written and not yet sent: in the port's buffer and in the driver's queue.
    qint64 unsentBytes() const;
    // The line time of what is written and not yet sent, at the current settings.
    qint64 backlogMilliseconds() const;
    void close();

    qint64 write(const char *data, qint64 size);
    QByteArray readAll();

    void setBaudRate(BaudRateType rate);
    void setDataBits(DataBitsType bits);
    void setParity(ParityType parity);
    void setStopBits(StopBitsType bits);
    void setFlowControl(FlowType flow);
    void setTimeout(long milliseconds);

    BaudRateType baudRate() const;
    DataBitsType dataBits() const;
    ParityType parity() const;
    StopBitsType stopBits() const;
    FlowType flowControl() const;
    long timeout() const;

signals:
    void readyRead();
    // The device went away while open and the port has closed itself; once per open.
    void deviceGone();
    // Bytes went from the port's buffer to the device driver.
    void bytesWritten(qint64 bytes);

private:
    // Runs function in the thread this object lives in and returns its result: directly when
    // called from that thread (or when that thread no longer runs), otherwise handed over and
    // waited for.
    template<typename Function> auto inOwnerThread(Function function) const -> decltype(function());
    void runInOwnerThread(const std::function<void()> &work) const;

    bool isOpenInOwnerThread() const;
    void applySettings();
    void applyBaudRate();
    void applyDataBits();
    void applyParity();
    void applyStopBits();
    void applyFlowControl();
    void handleError(int error);
    bool lineHungUp() const;
    void closeInOwnerThread();
    qint64 lineMilliseconds(qint64 byteCount) const;
    qint64 driverQueuedBytes() const;
    QDeadlineTimer drainDeadline(qint64 byteCount) const;
    bool writeOutInOwnerThread(const QDeadlineTimer &deadline);
    bool drainInOwnerThread();
    void settleLine();

    // Threads: every member below is read and written only in the owning thread; calls from
    // other threads reach them through inOwnerThread. No locks.
    QSerialPort *serial;
    QString name;
    BaudRateType baud = BAUD9600;
    DataBitsType data = DATA_8;
    ParityType parityType = PAR_NONE;
    StopBitsType stop = STOP_1;
    FlowType flow = FLOW_OFF;
    long timeoutMs = 10;
    // Set once the device is found gone; the close itself runs from the event loop, out of
    // QSerialPort's own call stack.
    bool deviceLost = false;
    // Counts opens, so that a close queued for a lost device cannot hit a later session.
    quint64 session = 0;
};
