#include "serialportconn.h"

#include "chunkframe.h"
#include "debuglogbatch.h"
#include "hexcodec.h"
#include "serialcommregistry.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <array>

// The upgrade writes one debug line per byte, reading as the byte text alone. This category
// only lets a run switch them off (QT_LOGGING_RULES="kestrova.upgrade.bytes.debug=false"):
// the lines go out under the default category, which Qt's default message pattern leaves
// unnamed, where this one would put "kestrova.upgrade.bytes: " before every byte.
Q_LOGGING_CATEGORY(lcUpgradeBytes, "kestrova.upgrade.bytes")

namespace {
// "%02x " of every byte value, made once: a chunk hands 4107 of them to sendData.
const QString &byteText(quint8 byte)
{
    static const std::array<QString, 256> texts = [] {
        std::array<QString, 256> made;
        for (int value = 0; value < 256; ++value)
            made[value] = QString::asprintf("%02x ", value);
        return made;
    }();
    return texts[byte];
}

const QString OpenFileFailed = QStringLiteral("打开文件失败，请确认文件是否正确！");

// Added to the line time of what is unsent before a status stops waiting for the line.
constexpr qint64 LineHoldMarginMs = 500;
} // namespace

SerialPortConn::SerialPortConn()
    : SerialPortConn(SystemSerialPorts())
{}

SerialPortConn::SerialPortConn(const RegistrySource &registry)
    : QObject(nullptr)
{
    const int entryCount = settingsKeyCount(registry);
    for (int index = 0; index < entryCount; ++index)
        portList.append(readSerialCommEntry(registry, index, QStringLiteral("value")));

    baudList << "2400"
             << "4800"
             << "9600"
             << "19200"
             << "38400"
             << "57600"
             << "115200";
    parityList << "NONE"
               << "ODD"
               << "EVEN";
    dataBitsList << "4"
                 << "5"
                 << "6"
                 << "7"
                 << "8";
    stopBitsList << "1"
                 << "1.5"
                 << "2";

    port = new SerialPort(SerialPort::EventDriven, nullptr);

    connect(port, &SerialPort::readyRead, this, &SerialPortConn::RecvDataFromCom);
    connect(this, &SerialPortConn::continuesendfile, this, &SerialPortConn::begin_send_file);
    // Queued: resumes the held statuses from the event loop, not inside QSerialPort's write.
    connect(port, &SerialPort::bytesWritten, this, &SerialPortConn::handleHeldBatches,
            Qt::QueuedConnection);
    lineWatch = new QTimer(this);
    lineWatch->setSingleShot(true);
    connect(lineWatch, &QTimer::timeout, this, &SerialPortConn::handleHeldBatches);
    connect(port, &SerialPort::deviceGone, this, &SerialPortConn::handleHeldBatches);
}

SerialPortConn::~SerialPortConn()
{
    releaseUpgradeFile();
    // The running program never destroys the link; tests do, after stopping its thread.
    delete port;
}

bool SerialPortConn::openPort(const QString &name, bool doOpen)
{
    if (!doOpen) {
        port->close();
        // Statuses held for the line go on from the event loop: a request for a chunk is only
        // handed on, and the transfer keeps its place; a final status behind it still ends it.
        QMetaObject::invokeMethod(this, &SerialPortConn::handleHeldBatches, Qt::QueuedConnection);
        return true;
    }
    port->setPortName(name);
    if (!port->open(QIODevice::ReadWrite))
        return false;
    port->flush();
    return true;
}

QString SerialPortConn::sendData(const QString &text, bool hex)
{
    if (text.isEmpty())
        return {};
    const QByteArray bytes = hex ? hexToBytes(text) : text.toLatin1();
    port->write(bytes.constData(), bytes.size());
    return {};
}

void SerialPortConn::RecvDataFromCom()
{
    const QByteArray bytes = port->readAll();
    const QStringList batch = grouper.feed(bytes, protocol, replyValues);
    heldBatches.append({batch, replyValues, port->openSession(), transfer});
    handleHeldBatches();
}

// Batches are handed on in the order they came, each once the link has acted on all of its
// statuses.
void SerialPortConn::handleHeldBatches()
{
    while (!heldBatches.isEmpty()) {
        if (!handleUpgradeReplies(heldBatches.constFirst()))
            return;
        const HeldBatch batch = heldBatches.takeFirst();
        statusesHandled = 0;
        if (!batch.messages.isEmpty())
            emit newMsgFromPort(batch.values, batch.messages);
    }
}

QString SerialPortConn::startUpgradeFile(const QString &path)
{
    auto *file = new QFile(path);
    const bool opened = file->open(QIODevice::ReadOnly);
    {
        QMutexLocker locker(&upgradeLock);
        releaseUpgradeFile();
        if (!opened) {
            delete file;
            return OpenFileFailed;
        }
        upgradeFile = file;
        running = true;
        ++transfer;
        fileSize = file->size();
        filePos = 0;
        lastChunkLen = 0;
        sendPending = true;
    }
    emit continuesendfile();
    return {};
}

void SerialPortConn::begin_send_file()
{
    QMutexLocker locker(&upgradeLock);
    if (!sendPending || !upgradeFile)
        return;

    QByteArray data(ChunkFrame::DataSize, Qt::Uninitialized);
    const qint64 count = upgradeFile->read(data.data(), data.size());
    if (count < 0) {
        // Sending the 0xFF fill as if it were image data could corrupt the head's firmware.
        // Write nothing and wait for the head's next status as after any chunk: a repeat or a
        // next request reads this chunk again from filePos, which has not moved.
        qWarning("Reading the upgrade image failed: %s", qPrintable(upgradeFile->errorString()));
        lastChunkLen = 0;
        sendPending = false;
        return;
    }
    data.truncate(int(count));

    const qint64 start = filePos;
    lastChunkLen = count;
    filePos = start + count;
    const QByteArray frame = buildChunkFrame(start, data, filePos >= fileSize);

    // The chunk's byte lines reach stderr in one write when the chunk is out.
    const DebugLogBatch byteLog;
    for (char byte : frame) {
        if (lcUpgradeBytes().isDebugEnabled())
            QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC)
                .debug("%02x ", quint8(byte));
        sendData(byteText(quint8(byte)), true);
    }
    sendPending = false;
}

bool SerialPortConn::handleUpgradeReplies(const HeldBatch &batch)
{
    const QStringList &msgs = batch.messages;
    for (; statusesHandled < msgs.size(); ++statusesHandled) {
        const QString &msg = msgs.at(statusesHandled);
        const bool next = msg == QLatin1String("82 ");
        const bool repeat = msg == QLatin1String("81 ") || msg == QLatin1String("83 ");
        const bool ending = msg == QLatin1String("84 ") || msg == QLatin1String("86 ") ||
                            msg == QLatin1String("87 ");
        if (!next && !repeat && !ending)
            continue;
        bool chunkDue = false;
        {
            QMutexLocker locker(&upgradeLock);
            // A status belongs to the transfer it came in during: after a new start it would
            // answer for a chunk the head never had, or end the new transfer.
            const bool ownTransfer = batch.transfer == transfer;
            if (ending) {
                // The head's verdict holds whatever became of the port since it arrived.
                if (ownTransfer)
                    endTransfer();
                continue;
            }
            // A request for a chunk answers what went out on its port session. Acted on after
            // a close, it would move the transfer on past a chunk that the closed port dropped.
            if (!ownTransfer || batch.portSession == 0 ||
                batch.portSession != port->openSession()) {
                stopHoldingForLine();
                continue;
            }
            const bool awaitingReply = !sendPending && upgradeFile;
            if (next) {
                // The pause goes between chunks on the line: it begins once the chunk before
                // has left, which takes a slow line up to seconds. The thread is not held
                // meanwhile: the port's progress, or the line time of what the driver still
                // holds, resumes the statuses. A line that does not drain (flow control held)
                // is given up on after that line time plus a margin, so that what arrives
                // behind the status still reaches the window.
                if (awaitingReply && port->unsentBytes() > 0) {
                    const qint64 backlogMs = port->backlogMilliseconds();
                    if (!holdingForLine) {
                        holdingForLine = true;
                        lineHoldLimit = QDeadlineTimer(backlogMs + LineHoldMarginMs);
                    }
                    if (!lineHoldLimit.hasExpired()) {
                        lineWatch->start(
                            int(qBound<qint64>(1, backlogMs, lineHoldLimit.remainingTime() + 1)));
                        return false;
                    }
                }
                stopHoldingForLine();
                if (awaitingReply) {
                    QThread::msleep(20);
                    upgradeFile->seek(filePos);
                    sendPending = true;
                    chunkDue = true;
                }
            } else if (awaitingReply) {
                // 81 or 83: the chunk written last goes again, without the pause.
                filePos -= lastChunkLen;
                upgradeFile->seek(filePos);
                sendPending = true;
                chunkDue = true;
            }
        }
        // Outside the lock: delivered directly, begin_send_file takes it itself.
        if (chunkDue)
            emit continuesendfile();
    }
    return true;
}

void SerialPortConn::stopHoldingForLine()
{
    holdingForLine = false;
    lineWatch->stop();
}

void SerialPortConn::endUpgrade()
{
    QMutexLocker locker(&upgradeLock);
    endTransfer();
}

void SerialPortConn::endTransfer()
{
    releaseUpgradeFile();
    filePos = 0;
    fileSize = 0;
    lastChunkLen = 0;
}

void SerialPortConn::releaseUpgradeFile()
{
    delete upgradeFile;
    upgradeFile = nullptr;
    running = false;
}
