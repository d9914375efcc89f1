#include "serialport.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QSerialPort>
#include <QThread>

#include <atomic>
#include <memory>
#include <type_traits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace {

// How often a caller waiting on the owner thread looks whether that thread still runs.
constexpr int OwnerCheckIntervalMs = 10;
// Added to the line time of the pending bytes before a wait for them gives up.
constexpr qint64 DrainMarginMs = 500;
// The longest such wait: a long line at a low rate would otherwise hold the caller, the
// window among them, for minutes.
constexpr qint64 DrainMaxMs = 2000;

bool isDataBits(int bits)
{
    return bits >= SerialPort::DATA_5 && bits <= SerialPort::DATA_8;
}

bool isStopBits(int bits)
{
    return bits == SerialPort::STOP_1 || bits == SerialPort::STOP_1_5 || bits == SerialPort::STOP_2;
}

// The pairs a serial line cannot run: 1.5 stop bits only go with 5 data bits, 2 stop bits
// never do.
bool dataAndStopAgree(int dataBits, int stopBits)
{
    if (stopBits == SerialPort::STOP_1_5)
        return dataBits == SerialPort::DATA_5;
    if (stopBits == SerialPort::STOP_2)
        return dataBits != SerialPort::DATA_5;
    return true;
}

} // namespace

template<typename Function>
auto SerialPort::inOwnerThread(Function function) const -> decltype(function())
{
    QThread *owner = thread();
    // A thread that no longer runs (or never started) would never take the call; the caller
    // is then the only one left to run it.
    if (owner == QThread::currentThread() || owner == nullptr || !owner->isRunning())
        return function();
    if constexpr (std::is_void_v<decltype(function())>) {
        runInOwnerThread([&function] { function(); });
    } else {
        decltype(function()) result{};
        runInOwnerThread([&function, &result] { result = function(); });
        return result;
    }
}

// The owner's loop may end between the caller's look at it and the delivery of the call, and
// a blocking queued call would then wait for ever. Whichever side claims the call first runs
// it: the owner when it gets to it, or the caller once the owner has stopped.
void SerialPort::runInOwnerThread(const std::function<void()> &work) const
{
    struct PendingCall
    {
        std::atomic<bool> claimed{false};
        QSemaphore done;
    };
    const auto call = std::make_shared<PendingCall>();
    QMetaObject::invokeMethod(
        const_cast<SerialPort *>(this),
        [call, &work] {
            // Unclaimed only while the caller still waits, so work is still alive.
            if (call->claimed.exchange(true))
                return;
            work();
            call->done.release();
        },
        Qt::QueuedConnection);
    QThread *owner = thread();
    while (!call->done.tryAcquire(1, OwnerCheckIntervalMs)) {
        if (!owner->isRunning() && !call->claimed.exchange(true)) {
            work();
            return;
        }
    }
}

// Only event-driven operation exists: the mode is accepted for the familiar constructor.
SerialPort::SerialPort(QueryMode, QObject *parent)
    : QObject(parent)
    , serial(new QSerialPort(this))
{
    connect(serial, &QSerialPort::readyRead, this, &SerialPort::readyRead);
    connect(serial, &QSerialPort::bytesWritten, this, &SerialPort::bytesWritten);
    // Direct: the two always share a thread, except when a stopped owner thread leaves the
    // last close to another one, where a queued error could not even be delivered.
    connect(
        serial, &QSerialPort::errorOccurred, this,
        [this](QSerialPort::SerialPortError error) { handleError(error); }, Qt::DirectConnection);
}

SerialPort::~SerialPort()
{
    // The notifiers must be torn down in the thread they belong to.
    inOwnerThread([this] { closeInOwnerThread(); });
}

void SerialPort::setPortName(const QString &portName)
{
    inOwnerThread([this, portName] { name = portName; });
}

QString SerialPort::portName() const
{
    return inOwnerThread([this] { return name; });
}

bool SerialPort::open(QIODevice::OpenMode mode)
{
    return inOwnerThread([this, mode] {
        if (isOpenInOwnerThread())
            return true;
        closeInOwnerThread();
        serial->setPortName(name);
        // Open at plain settings, which any line takes, then apply ours one by one: a value
        // the line refuses then costs only that setting, not the open. Resetting also drops
        // whatever QSerialPort kept from an earlier session.
        serial->setBaudRate(QSerialPort::Baud9600);
        serial->setDataBits(QSerialPort::Data8);
        serial->setParity(QSerialPort::NoParity);
        serial->setStopBits(QSerialPort::OneStop);
        serial->setFlowControl(QSerialPort::NoFlowControl);
        serial->clearError();
        if (!serial->open(mode)) {
            qWarning("Serial port %s could not be opened (%s)", qPrintable(name),
                     qPrintable(serial->errorString()));
            return false;
        }
        ++session;
        applySettings();
        serial->clearError();
        return true;
    });
}

bool SerialPort::isOpen() const
{
    return inOwnerThread([this] { return isOpenInOwnerThread(); });
}

quint64 SerialPort::openSession() const
{
    return inOwnerThread([this]() -> quint64 { return isOpenInOwnerThread() ? session : 0; });
}

void SerialPort::flush()
{
    inOwnerThread([this] { settleLine(); });
}

qint64 SerialPort::unsentBytes() const
{
    return inOwnerThread([this]() -> qint64 {
        return isOpenInOwnerThread() ? serial->bytesToWrite() + driverQueuedBytes() : 0;
    });
}

void SerialPort::close()
{
    inOwnerThread([this] { closeInOwnerThread(); });
}

qint64 SerialPort::write(const char *bytes, qint64 size)
{
    return inOwnerThread([this, bytes, size]() -> qint64 {
        if (!isOpenInOwnerThread())
            return -1;
        return serial->write(bytes, size);
    });
}

QByteArray SerialPort::readAll()
{
    // Bytes that arrived before a lost device was noticed are still handed out.
    return inOwnerThread([this] { return serial->isOpen() ? serial->readAll() : QByteArray(); });
}

void SerialPort::setBaudRate(BaudRateType rate)
{
    inOwnerThread([this, rate] {
        if (rate <= 0 || rate == baud)
            return;
        settleLine();
        baud = rate;
        if (isOpenInOwnerThread())
            applyBaudRate();
    });
}

void SerialPort::setDataBits(DataBitsType bits)
{
    inOwnerThread([this, bits] {
        if (bits == data || !isDataBits(bits) || !dataAndStopAgree(bits, stop))
            return;
        settleLine();
        data = bits;
        if (isOpenInOwnerThread())
            applyDataBits();
    });
}

void SerialPort::setParity(ParityType newParity)
{
    inOwnerThread([this, newParity] {
        if (newParity == parityType ||
            (newParity != PAR_NONE && newParity != PAR_ODD && newParity != PAR_EVEN))
            return;
        settleLine();
        parityType = newParity;
        if (isOpenInOwnerThread())
            applyParity();
    });
}

void SerialPort::setStopBits(StopBitsType bits)
{
    inOwnerThread([this, bits] {
        if (bits == stop || !isStopBits(bits) || !dataAndStopAgree(data, bits))
            return;
        settleLine();
        stop = bits;
        if (isOpenInOwnerThread())
            applyStopBits();
    });
}

void SerialPort::setFlowControl(FlowType newFlow)
{
    inOwnerThread([this, newFlow] {
        if (newFlow == flow ||
            (newFlow != FLOW_OFF && newFlow != FLOW_HARDWARE && newFlow != FLOW_XONXOFF))
            return;
        settleLine();
        flow = newFlow;
        if (isOpenInOwnerThread())
            applyFlowControl();
    });
}

// Event-driven operation never blocks on a read, so the time-out is only kept.
void SerialPort::setTimeout(long milliseconds)
{
    inOwnerThread([this, milliseconds] { timeoutMs = milliseconds; });
}

SerialPort::BaudRateType SerialPort::baudRate() const
{
    return inOwnerThread([this] { return baud; });
}

SerialPort::DataBitsType SerialPort::dataBits() const
{
    return inOwnerThread([this] { return data; });
}

SerialPort::ParityType SerialPort::parity() const
{
    return inOwnerThread([this] { return parityType; });
}

SerialPort::StopBitsType SerialPort::stopBits() const
{
    return inOwnerThread([this] { return stop; });
}

SerialPort::FlowType SerialPort::flowControl() const
{
    return inOwnerThread([this] { return flow; });
}

long SerialPort::timeout() const
{
    return inOwnerThread([this] { return timeoutMs; });
}

bool SerialPort::isOpenInOwnerThread() const
{
    return serial->isOpen() && !deviceLost;
}

// A setting the line refuses (a pseudo-terminal keeps neither data bits nor parity, a
// driver may lack a rate) leaves the line as it was; the stored value stands regardless.
void SerialPort::applySettings()
{
    applyBaudRate();
    applyDataBits();
    applyParity();
    applyStopBits();
    applyFlowControl();
}

void SerialPort::applyBaudRate()
{
    serial->setBaudRate(baud);
}

void SerialPort::applyDataBits()
{
    serial->setDataBits(static_cast<QSerialPort::DataBits>(data));
}

void SerialPort::applyParity()
{
    switch (parityType) {
    case PAR_NONE:
        serial->setParity(QSerialPort::NoParity);
        break;
    case PAR_ODD:
        serial->setParity(QSerialPort::OddParity);
        break;
    case PAR_EVEN:
        serial->setParity(QSerialPort::EvenParity);
        break;
    }
}

void SerialPort::applyStopBits()
{
    switch (stop) {
    case STOP_1:
        serial->setStopBits(QSerialPort::OneStop);
        break;
    case STOP_1_5:
#ifdef Q_OS_WIN
        serial->setStopBits(QSerialPort::OneAndHalfStop);
#endif
        // termios has no 1.5 stop bits, and QSerialPort would quietly put 1 on the line.
        break;
    case STOP_2:
        serial->setStopBits(QSerialPort::TwoStop);
        break;
    }
}

void SerialPort::applyFlowControl()
{
    switch (flow) {
    case FLOW_OFF:
        serial->setFlowControl(QSerialPort::NoFlowControl);
        break;
    case FLOW_HARDWARE:
        serial->setFlowControl(QSerialPort::HardwareControl);
        break;
    case FLOW_XONXOFF:
        serial->setFlowControl(QSerialPort::SoftwareControl);
        break;
    }
}

// A vanished device shows as ResourceError (EIO on a write, or on Windows), or on Linux as a
// ReadError from a zero-length read of the hung-up terminal: QSerialPort keeps its notifier
// armed then and repeats that error at full CPU. Either way the device is reported once and
// the port closed, from the event loop rather than inside QSerialPort's own call.
void SerialPort::handleError(int error)
{
    if (deviceLost || !serial->isOpen())
        return;
    const bool gone =
        error == QSerialPort::ResourceError || (error == QSerialPort::ReadError && lineHungUp());
    if (!gone)
        return;
    deviceLost = true;
    qWarning("Serial port %s is gone (%s); closing it", qPrintable(name),
             qPrintable(serial->errorString()));
    const quint64 lostSession = session;
    QMetaObject::invokeMethod(
        this,
        [this, lostSession] {
            if (deviceLost && session == lostSession) {
                closeInOwnerThread();
                emit deviceGone();
            }
        },
        Qt::QueuedConnection);
}

bool SerialPort::lineHungUp() const
{
#ifdef Q_OS_UNIX
    pollfd line{static_cast<int>(serial->handle()), POLLIN, 0};
    if (::poll(&line, 1, 0) < 0)
        return false;
    return (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}

void SerialPort::closeInOwnerThread()
{
    if (serial->isOpen()) {
        // QSerialPort::close drops what it still holds, and resets the line's settings
        // before the driver has sent its queue.
        settleLine();
        serial->close();
    }
    serial->clearError();
    deviceLost = false;
}

// Start bit, data bits, parity bit and stop bits (1.5 counted as 2) of each byte.
qint64 SerialPort::lineMilliseconds(qint64 byteCount) const
{
    const int bitsPerByte = 1 + data + (parityType == PAR_NONE ? 0 : 1) + (stop == STOP_1 ? 1 : 2);
    return byteCount * bitsPerByte * 1000 / qMax<qint64>(baud, 1);
}

QDeadlineTimer SerialPort::drainDeadline(qint64 byteCount) const
{
    return QDeadlineTimer(qMin(lineMilliseconds(byteCount) + DrainMarginMs, DrainMaxMs));
}

qint64 SerialPort::backlogMilliseconds() const
{
    return inOwnerThread([this]() -> qint64 {
        if (!isOpenInOwnerThread())
            return 0;
        return lineMilliseconds(serial->bytesToWrite() + driverQueuedBytes());
    });
}

qint64 SerialPort::driverQueuedBytes() const
{
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int queued = 0;
    if (::ioctl(int(serial->handle()), TIOCOUTQ, &queued) < 0)
        return 0;
    return queued;
#else
    return 0;
#endif
}

// Hands QSerialPort's buffer to the driver; false when the deadline passed or the device
// failed or went away first.
bool SerialPort::writeOutInOwnerThread(const QDeadlineTimer &deadline)
{
#ifdef Q_OS_UNIX
    while (isOpenInOwnerThread() && serial->bytesToWrite() > 0) {
        // QSerialPort reads a full driver buffer (EAGAIN) as a lost device, so it only
        // writes once the line has room.
        pollfd line{int(serial->handle()), POLLOUT, 0};
        const int ready = ::poll(&line, 1, int(qMax<qint64>(deadline.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (line.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return false;
        if (!serial->flush())
            return false;
    }
#else
    while (isOpenInOwnerThread() && serial->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !serial->waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
#endif
    return isOpenInOwnerThread();
}

// Waits until what was written has left the line, so that a close or a new setting cannot
// overtake it; false when the line did not drain in the time its bytes need at the current
// settings plus a margin (flow control held, a device going away).
bool SerialPort::drainInOwnerThread()
{
    const QDeadlineTimer deadline = drainDeadline(serial->bytesToWrite() + driverQueuedBytes());
    if (!writeOutInOwnerThread(deadline))
        return false;
    // tcdrain would wait without bound; the driver's queue is watched instead.
    for (qint64 queued = driverQueuedBytes(); queued > 0; queued = driverQueuedBytes()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(ulong(qBound<qint64>(1, lineMilliseconds(queued), 10)));
    }
#if defined(Q_OS_UNIX) && defined(TIOCSERGETLSR)
    // The transmitter's own FIFO, where the driver can tell.
    for (;;) {
        unsigned int status = 0;
        if (::ioctl(int(serial->handle()), TIOCSERGETLSR, &status) < 0 ||
            (status & TIOCSER_TEMT) != 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
#else
    return true;
#endif
}

// Before a close or a new setting: what was written leaves at the settings it was written
// under, or not at all. Left in the driver, it would go out later at the new settings, or
// hold the kernel's last close for up to its closing wait (30 s by default).
void SerialPort::settleLine()
{
    if (!serial->isOpen())
        return;
    if (deviceLost || !drainInOwnerThread())
        serial->clear(QSerialPort::Output);
}
