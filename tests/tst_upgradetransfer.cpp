#include "capturedstderr.h"
#include "chunkframe.h"
#include "fakehead.h"
#include "lineprobe.h"
#include "linkfixture.h"
#include "processstats.h"
#include "serialportconn.h"
#include "uartmodel.h"
#include "upgradehead.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <memory>

namespace {

constexpr int Timeout = 30000;
constexpr int DataSize = 4096;
constexpr char Marker = 0x5a;
const QString OpenFileFailed = QStringLiteral("打开文件失败，请确认文件是否正确！");
// Opens like a file, but every read of it fails (offset 0 of the address space is never
// mapped), and it reports a size of 0.
const QString UnreadableImage = QStringLiteral("/proc/self/mem");
const QString ByteLinesOff = QStringLiteral("kestrova.upgrade.bytes.debug=false");
constexpr qint64 PauseMicroseconds = 20000;

// A head on a pty and a link with its port open on it.
struct Rig
{
    bool open() { return head.isValid() && fixture->openPort(head.deviceName(), true); }
    // Opens the port at baudRate on the head's line made to send like a UART.
    bool openOnUart(SerialPort::BaudRateType baudRate)
    {
        uart = std::make_unique<UartModel>(head.deviceName());
        fixture->port->setBaudRate(baudRate);
        return open();
    }
    // Starts a transfer of the image at path with the head leaving the answers to the test;
    // true once the first chunk has arrived.
    bool startSilently(const QString &path)
    {
        upgrade.setSilent(true);
        return fixture->startUpgradeFile(path).isEmpty() && upgrade.waitForChunks(1);
    }
    // Opens the port on the bare pty, with the link's writes to it recorded.
    bool openRecorded()
    {
        uart = std::make_unique<UartModel>(head.deviceName(), 0, UartModel::AsPty);
        return open();
    }

    qint64 bytesWritten() const
    {
        qint64 total = 0;
        for (const UartModel::Write &write : uart->writes())
            total += write.accepted;
        return total;
    }

    // When the link's write of the byte at offset (counted over the whole session) began, or
    // ended; -1 when no write has carried it.
    qint64 writeTimeOf(qint64 offset, bool ended) const
    {
        qint64 start = 0;
        for (const UartModel::Write &write : uart->writes()) {
            if (offset < start + write.accepted)
                return ended ? write.endedAt : write.startedAt;
            start += write.accepted;
        }
        return -1;
    }

    // Where the link stands, as "state filePos fileSize lastChunkLen".
    QString linkState() const
    {
        SerialPortConn *link = fixture.link();
        const QString state = fixture.inLinkThread([link] {
            if (!link->upgradeFile)
                return QStringLiteral("Idle");
            return link->sendPending ? QStringLiteral("Due") : QStringLiteral("Awaiting");
        });
        return QStringLiteral("%1 %2 %3 %4")
            .arg(state)
            .arg(link->filePos)
            .arg(link->fileSize)
            .arg(link->lastChunkLen);
    }

    int messageCount() const
    {
        int count = 0;
        for (const LinkFixture::Batch &batch : fixture.batches())
            count += batch.messages.size();
        return count;
    }

    // Every byte the link wrote before this call has reached the head once this returns.
    bool drain()
    {
        ++markers;
        fixture->sendData(QStringLiteral("5a"), true);
        return head.waitUntil(
            [this](const QByteArray &) { return upgrade.otherBytes().count(Marker) == markers; },
            Timeout);
    }

    FakeHead head;
    std::unique_ptr<UartModel> uart; // goes after the port, before the line
    LinkFixture fixture;
    UpgradeHead upgrade{head};
    int markers = 0;
};

} // namespace

class TestUpgradeTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stateTable_data();
    void stateTable();
    void transfer_data();
    void transfer();
    void startsRacingChunkWrites();
    void pauseGoesBetweenChunksOnAUart();
    void aHeldLineHoldsNoReplyForLong();
    void aHeldStatusOutlived_data();
    void aHeldStatusOutlived();
    void callsReturnWhileChunksGoOut_data();
    void callsReturnWhileChunksGoOut();
    void byteLinesOfAChunk();
    void headFindsFaults_data();
    void headFindsFaults();

private:
    // Writes content as an image in the test's folder; its path, or empty when that failed.
    QString imageFile(const QString &name, const QByteArray &content) const;

    QTemporaryDir dir;
};

QString TestUpgradeTransfer::imageFile(const QString &name, const QByteArray &content) const
{
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

void TestUpgradeTransfer::initTestCase()
{
    // One debug line per chunk byte would flood the test log.
    QLoggingCategory::setFilterRules(ByteLinesOff);
    QVERIFY(dir.isValid());
}

void TestUpgradeTransfer::stateTable_data()
{
    // A step is "start" (the image), "missing" (a start of a file that does not exist) or the
    // hex of status bytes that the head sends in one write.
    QTest::addColumn<QString>("image"); // empty for a 10,000-byte image
    QTest::addColumn<QStringList>("steps");
    // Per step, the frames written as "offset:flag", or "x" for a read of the image that
    // fails; empty for none.
    QTest::addColumn<QStringList>("frames");
    // Per step, the link afterwards: "state filePos fileSize lastChunkLen".
    QTest::addColumn<QStringList>("states");
    // Checked on every row: in a step of statuses without 81 or 83, each chunk answers an 82
    // and begins 20 ms or more after the batch (the first, as the head reads it) or after the
    // chunk before it (as the link writes them). A busy head may read any chunk late, which
    // could only lengthen the first gap but could shorten the others, so those are timed
    // where the link makes them: from the end of its write of the chunk's last byte to the
    // start of its write of the next chunk's first.

    const QString idle = QStringLiteral("Idle 0 0 0");
    QTest::newRow("statuses without a transfer write nothing")
        << QString() << QStringList{"81", "82", "83"} << QStringList{"", "", ""}
        << QStringList{idle, idle, idle};
    QTest::newRow("82 moves on to the last chunk and past it")
        << QString() << QStringList{"start", "82", "82", "82", "82"}
        << QStringList{"0:0", "4096:0", "8192:1", "10000:1", "10000:1"}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 8192 10000 4096",
                       "Awaiting 10000 10000 1808", "Awaiting 10000 10000 0",
                       "Awaiting 10000 10000 0"};
    QTest::newRow("81 and 83 repeat the chunk")
        << QString() << QStringList{"start", "82", "81", "83"}
        << QStringList{"0:0", "4096:0", "4096:0", "4096:0"}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 8192 10000 4096",
                       "Awaiting 8192 10000 4096", "Awaiting 8192 10000 4096"};
    QTest::newRow("81 repeats the last chunk")
        << QString() << QStringList{"start", "82", "82", "81"}
        << QStringList{"0:0", "4096:0", "8192:1", "8192:1"}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 8192 10000 4096",
                       "Awaiting 10000 10000 1808", "Awaiting 10000 10000 1808"};
    QTest::newRow("84 ends the transfer")
        << QString() << QStringList{"start", "84", "82", "81"} << QStringList{"0:0", "", "", ""}
        << QStringList{"Awaiting 4096 10000 4096", idle, idle, idle};
    QTest::newRow("86 ends the transfer")
        << QString() << QStringList{"start", "82", "86", "83"}
        << QStringList{"0:0", "4096:0", "", ""}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 8192 10000 4096", idle, idle};
    QTest::newRow("87 ends the transfer")
        << QString() << QStringList{"start", "87", "82"} << QStringList{"0:0", "", ""}
        << QStringList{"Awaiting 4096 10000 4096", idle, idle};
    QTest::newRow("80 and 85 change nothing")
        << QString() << QStringList{"start", "80", "85"} << QStringList{"0:0", "", ""}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 4096 10000 4096",
                       "Awaiting 4096 10000 4096"};
    QTest::newRow("82 then 84 in one batch")
        << QString() << QStringList{"start", "8284"} << QStringList{"0:0", "4096:0"}
        << QStringList{"Awaiting 4096 10000 4096", idle};
    QTest::newRow("84 then 82 in one batch")
        << QString() << QStringList{"start", "8482"} << QStringList{"0:0", ""}
        << QStringList{"Awaiting 4096 10000 4096", idle};
    QTest::newRow("82 twice in one batch: each chunk after its own pause")
        << QString() << QStringList{"start", "8282"} << QStringList{"0:0", "4096:0 8192:1"}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 10000 10000 1808"};
    QTest::newRow("a start while an image is held begins again")
        << QString() << QStringList{"start", "82", "start", "82"}
        << QStringList{"0:0", "4096:0", "0:0", "4096:0"}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 8192 10000 4096",
                       "Awaiting 4096 10000 4096", "Awaiting 8192 10000 4096"};
    QTest::newRow("a start of a missing file holds no image")
        << QString() << QStringList{"start", "82", "missing", "82", "81"}
        << QStringList{"0:0", "4096:0", "", "", ""}
        << QStringList{"Awaiting 4096 10000 4096", "Awaiting 8192 10000 4096",
                       "Idle 8192 10000 4096", "Idle 8192 10000 4096", "Idle 8192 10000 4096"};
    QTest::newRow("an image that cannot be read writes no chunk")
        << UnreadableImage << QStringList{"start", "81", "82", "84", "82"}
        << QStringList{"x", "x", "x", "", ""}
        << QStringList{"Awaiting 0 0 0", "Awaiting 0 0 0", "Awaiting 0 0 0", idle, idle};
}

void TestUpgradeTransfer::stateTable()
{
    QFETCH(QString, image);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, states);

    const QByteArray content = randomImage(10000, 7);
    if (image.isEmpty()) {
        image = imageFile(QStringLiteral("state.bin"), content);
        QVERIFY(!image.isEmpty());
    }

    Rig rig;
    QVERIFY(rig.openRecorded());
    rig.upgrade.setSilent(true);
    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps.at(i);
        QStringList expected = frames.at(i).split(' ', Qt::SkipEmptyParts);
        for (const QString &frame : expected) {
            if (frame == QLatin1String("x"))
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression("^Reading the upgrade image failed"));
        }
        const int chunksBefore = rig.upgrade.chunkCount();
        const qint64 bytesBefore = rig.bytesWritten();
        qint64 batchSentAt = -1; // set for a step of statuses that only 82 answers with chunks

        if (step == QLatin1String("start")) {
            QCOMPARE(rig.fixture->startUpgradeFile(image), QString());
        } else if (step == QLatin1String("missing")) {
            QCOMPARE(rig.fixture->startUpgradeFile(dir.filePath(QStringLiteral("none.bin"))),
                     OpenFileFailed);
        } else {
            const QByteArray statuses = QByteArray::fromHex(step.toLatin1());
            const int messagesBefore = rig.messageCount();
            if (!statuses.contains(char(UpgradeHead::Repeat)) &&
                !statuses.contains(char(UpgradeHead::RepeatToo)))
                batchSentAt = ProcessStats::wallMicroseconds();
            QVERIFY(rig.upgrade.sendStatuses(statuses));
            QTRY_COMPARE_WITH_TIMEOUT(rig.messageCount(), messagesBefore + statuses.size(),
                                      Timeout);
        }
        QVERIFY(rig.drain());

        const QVector<UpgradeHead::Chunk> written = rig.upgrade.chunks().mid(chunksBefore);
        QStringList seen;
        for (const UpgradeHead::Chunk &chunk : written) {
            seen.append(QStringLiteral("%1:%2").arg(chunk.offset).arg(int(chunk.last)));
            QCOMPARE(chunk.fault, QString());
            QCOMPARE(chunk.data(), chunkDataField(content, chunk.offset));
        }
        expected.removeAll(QStringLiteral("x"));
        QCOMPARE(seen, expected);
        QCOMPARE(rig.linkState(), states.at(i));

        for (int k = 0; batchSentAt >= 0 && k < written.size(); ++k) {
            const qint64 chunkStart = bytesBefore + qint64(k) * ChunkFrame::FrameSize;
            const qint64 gap =
                k == 0 ? written.at(k).firstByteAt - batchSentAt
                       : rig.writeTimeOf(chunkStart, false) - rig.writeTimeOf(chunkStart - 1, true);
            QVERIFY2(gap >= PauseMicroseconds,
                     qPrintable(QStringLiteral("chunk %1 of step %2 began %3 ms after %4")
                                    .arg(k + 1)
                                    .arg(i + 1)
                                    .arg(double(gap) / 1000.0, 0, 'f', 2)
                                    .arg(k == 0 ? "its batch was sent"
                                                : "the chunk before it was written")));
        }
    }
}

void TestUpgradeTransfer::transfer_data()
{
    QTest::addColumn<int>("size");
    // Repeat requests as "chunk:status", in the order the head gives them.
    QTest::addColumn<QStringList>("repeats");
    QTest::addColumn<int>("finalStatus");

    QTest::newRow("300 KB with repeats, ends in success")
        << 300001 << QStringList{"0:81", "5:83", "5:81", "73:83"} << int(UpgradeHead::Succeeded);
    QTest::newRow("whole chunks only") << 131072 << QStringList() << int(UpgradeHead::Succeeded);
    QTest::newRow("empty image") << 0 << QStringList() << int(UpgradeHead::Succeeded);
    QTest::newRow("head reports failure")
        << 50000 << QStringList{"2:81"} << int(UpgradeHead::Failed);
    QTest::newRow("head reports time-out") << 9000 << QStringList() << int(UpgradeHead::TimedOut);
}

void TestUpgradeTransfer::transfer()
{
    QFETCH(int, size);
    QFETCH(QStringList, repeats);
    QFETCH(int, finalStatus);

    const QByteArray content = randomImage(size, quint32(size));
    const QString path = imageFile(QStringLiteral("image-%1.bin").arg(size), content);
    QVERIFY(!path.isEmpty());

    Rig rig;
    QVERIFY(rig.open());
    rig.upgrade.setImageSize(size);
    rig.upgrade.setFinalStatus(quint8(finalStatus));
    for (const QString &repeat : repeats)
        rig.upgrade.askRepeat(repeat.section(':', 0, 0).toInt(),
                              quint8(repeat.section(':', 1).toUInt(nullptr, 16)));

    // The counters as another thread sees them along the way; the port is asked too, which
    // has the worker answer between its chunk writes.
    QVector<std::array<qint64, 3>> samples;
    const auto sample = [&] {
        samples.append({rig.fixture->fileSize, rig.fixture->filePos, rig.fixture->lastChunkLen});
        return rig.fixture->port->isOpen() && rig.upgrade.finished();
    };
    QCOMPARE(rig.fixture->startUpgradeFile(path), QString());
    QTRY_VERIFY_WITH_TIMEOUT(sample(), 120000);

    const QString finalMessage = QStringLiteral("%1 ").arg(finalStatus, 2, 16);
    const auto finalBatch = [&]() -> LinkFixture::Batch {
        for (const LinkFixture::Batch &batch : rig.fixture.batches()) {
            if (batch.messages.contains(finalMessage))
                return batch;
        }
        return {};
    };
    QTRY_VERIFY_WITH_TIMEOUT(finalBatch().thread, Timeout);
    QCOMPARE(finalBatch().messages.last(), finalMessage);
    QCOMPARE(finalBatch().filePos, qint64(0));
    QCOMPARE(finalBatch().fileSize, qint64(0));
    QCOMPARE(finalBatch().lastChunkLen, qint64(0));
    QCOMPARE(rig.linkState(), QStringLiteral("Idle 0 0 0"));

    const int chunks = qMax(1, (size + DataSize - 1) / DataSize);
    QCOMPARE(rig.upgrade.faults(), QStringList());
    QCOMPARE(rig.upgrade.otherBytes(), QByteArray());
    QCOMPARE(rig.upgrade.repeatCount(), repeats.size());
    QCOMPARE(rig.upgrade.chunkCount(), chunks + repeats.size());
    QCOMPARE(rig.upgrade.chunks().last().answer, finalStatus);
    // A head that gives up keeps the last chunk out of its image.
    const int kept = finalStatus == UpgradeHead::Succeeded ? size : (chunks - 1) * DataSize;
    QVERIFY(rig.upgrade.image() == content.left(kept));

    bool midway = false;
    for (const auto &[fileSize, filePos, lastChunkLen] : samples) {
        QVERIFY2(fileSize == 0 || fileSize == size, qPrintable(QString::number(fileSize)));
        QVERIFY2(filePos >= 0 && filePos <= size, qPrintable(QString::number(filePos)));
        QVERIFY2(lastChunkLen >= 0 && lastChunkLen <= DataSize,
                 qPrintable(QString::number(lastChunkLen)));
        midway = midway || (filePos > 0 && filePos < size);
    }
    if (chunks > 8)
        QVERIFY(midway);
}

// A start made while a chunk is being written takes effect after that chunk is out: both
// chunks reach the head whole, and the link then awaits the answer to the new transfer. Each
// round starts again the moment the worker has begun a chunk (filePos moves just before its
// writes), so without the exclusion the start lands inside those writes.
void TestUpgradeTransfer::startsRacingChunkWrites()
{
    const QByteArray content = randomImage(3 * DataSize, 11);
    const QString path = imageFile(QStringLiteral("race.bin"), content);
    QVERIFY(!path.isEmpty());

    Rig rig;
    QVERIFY(rig.open());
    rig.upgrade.setSilent(true);
    constexpr int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        const int chunksBefore = rig.upgrade.chunkCount();
        QCOMPARE(rig.fixture->startUpgradeFile(path), QString());
        // Spinning: a sleep or a turn of an event loop would let the chunk's writes end first.
        const QDeadlineTimer deadline(Timeout);
        while (rig.fixture->filePos == 0 && !deadline.hasExpired()) {
        }
        QCOMPARE(rig.fixture->filePos.load(), qint64(DataSize));
        QCOMPARE(rig.fixture->startUpgradeFile(path), QString());
        QVERIFY(rig.drain());
        QCOMPARE(rig.upgrade.chunkCount() - chunksBefore, 2);
        QCOMPARE(rig.linkState(), QStringLiteral("Awaiting 4096 12288 4096"));
    }

    for (const UpgradeHead::Chunk &chunk : rig.upgrade.chunks()) {
        QCOMPARE(chunk.fault, QString());
        QCOMPARE(chunk.offset, qint64(0));
        QCOMPARE(chunk.data(), content.left(DataSize));
    }
}

// Each byte of a chunk is a debug line of its own, reading as the byte's text alone, in the
// order the bytes went out, on standard error as Qt's default message pattern writes it.
// A UART still sends a chunk long after the link handed it over; the pause before the next
// one must fall on the line, between the chunks as the head receives them.
void TestUpgradeTransfer::pauseGoesBetweenChunksOnAUart()
{
    const QByteArray content = randomImage(10000, 5);
    const QString path = imageFile(QStringLiteral("line.bin"), content);
    QVERIFY(!path.isEmpty());
    Rig rig;
    QVERIFY(rig.openOnUart(SerialPort::BAUD115200));
    QVERIFY(rig.startSilently(path));

    QVERIFY(rig.upgrade.sendStatuses("\x82\x82"));
    QVERIFY(rig.upgrade.waitForChunks(3));

    // The line may also have run dry within a chunk, on a busy machine; between the second
    // and the third it must have, for the pause.
    const QVector<UartModel::Departure> departures = rig.uart->departures();
    qint64 offset = 0;
    int third = -1;
    for (int index = 0; index < departures.size(); ++index) {
        if (offset == qint64(2) * ChunkFrame::FrameSize)
            third = index;
        offset += departures.at(index).bytes.size();
    }
    QCOMPARE(offset, qint64(3) * ChunkFrame::FrameSize);
    QVERIFY2(third > 0, "the third chunk followed the second without a break on the line");
    const qint64 gap = departures.at(third).at - departures.at(third - 1).lastAt;
    QVERIFY2(gap >= PauseMicroseconds,
             qPrintable(QStringLiteral("the third chunk left %1 ms after the second")
                            .arg(double(gap) / 1000.0, 0, 'f', 2)));
}

// The head holds the line with XOFF while a chunk waits to go out, then asks for two more: the
// second 82 waits for the line only as long as the chunk needs plus a margin, and the batch
// still reaches the window while the line stays held.
void TestUpgradeTransfer::aHeldLineHoldsNoReplyForLong()
{
    const QByteArray content = randomImage(10000, 9);
    const QString path = imageFile(QStringLiteral("held.bin"), content);
    QVERIFY(!path.isEmpty());
    Rig rig;
    QVERIFY(rig.openOnUart(SerialPort::BAUD115200));
    rig.fixture->port->setFlowControl(SerialPort::FLOW_XONXOFF);
    QVERIFY(rig.startSilently(path));
    const int messagesBefore = rig.messageCount();

    // XOFF after the statuses: the port's software flow control would let any byte received
    // after it restart the line.
    QVERIFY(rig.head.send("\x82\x82\x13"));

    QTRY_COMPARE_WITH_TIMEOUT(rig.messageCount(), messagesBefore + 2, Timeout);
    QCOMPARE(rig.upgrade.chunkCount(), 1);
    QVERIFY(rig.head.send("\x11"));
    QVERIFY(rig.upgrade.waitForChunks(3));
    QCOMPARE(rig.upgrade.faults(), QStringList());
    QCOMPARE(rig.linkState(), QStringLiteral("Awaiting 10000 10000 1808"));
}

void TestUpgradeTransfer::aHeldStatusOutlived_data()
{
    // What the head sends after the first chunk: statuses in one write, then, while the
    // second 82 waits for the line, a later write (empty for none).
    QTest::addColumn<QByteArray>("statuses");
    QTest::addColumn<QByteArray>("later");
    // What outlives the wait: "close", "close and reopen" (both before the link goes on with
    // the statuses) or "start" (of the same image).
    QTest::addColumn<QString>("event");
    // The link once the statuses have reached the window.
    QTest::addColumn<QString>("state");
    // Where the chunk that a further 82 brings begins (after a reopen); -1 for none.
    QTest::addColumn<qint64>("further");

    const QString idle = QStringLiteral("Idle 0 0 0");
    QTest::newRow("82 82, close") << QByteArray("\x82\x82") << QByteArray() << "close"
                                  << "Awaiting 8192 20480 4096" << qint64(2 * DataSize);
    QTest::newRow("82 82, then 87, close")
        << QByteArray("\x82\x82") << QByteArray("\x87") << "close" << idle << qint64(-1);
    QTest::newRow("82 82 87, close")
        << QByteArray("\x82\x82\x87") << QByteArray() << "close" << idle << qint64(-1);
    QTest::newRow("82 82 87, close and reopen")
        << QByteArray("\x82\x82\x87") << QByteArray() << "close and reopen" << idle << qint64(-1);
    QTest::newRow("82 82, new start") << QByteArray("\x82\x82") << QByteArray() << "start"
                                      << "Awaiting 4096 20480 4096" << qint64(DataSize);
    QTest::newRow("82 82, then 84, new start")
        << QByteArray("\x82\x82") << QByteArray("\x84") << "start"
        << "Awaiting 4096 20480 4096" << qint64(DataSize);
}

// At 38400 baud a chunk is about a second on the line, so the second 82 of "82 82" waits that
// long for the chunk before it, and what the head sends after it waits too. A close while it
// waits leaves it no chunk to answer: the transfer keeps its place for the head's next 82
// after a reopen, while a final status behind it still ends the transfer before the window
// hears of it. A new start while it waits leaves nothing of the old transfer to answer or end.
void TestUpgradeTransfer::aHeldStatusOutlived()
{
    QFETCH(QByteArray, statuses);
    QFETCH(QByteArray, later);
    QFETCH(QString, event);
    QFETCH(QString, state);
    QFETCH(qint64, further);
    const QByteArray content = randomImage(5 * DataSize, 13);
    const QString path = imageFile(QStringLiteral("outlived.bin"), content);
    QVERIFY(!path.isEmpty());
    Rig rig;
    const LineProbe probe(rig.head.deviceName());
    QVERIFY(probe.isValid());
    QVERIFY(rig.openOnUart(SerialPort::BAUD38400));
    QVERIFY(rig.startSilently(path));
    const int messagesBefore = rig.messageCount();

    QVERIFY(rig.upgrade.sendStatuses(statuses));
    // The first 82 has had its chunk written; the second one finds it on the line.
    QTRY_VERIFY_WITH_TIMEOUT(rig.bytesWritten() > ChunkFrame::FrameSize, Timeout);
    if (!later.isEmpty()) {
        QVERIFY(rig.upgrade.sendStatuses(later));
        // Read by the link, which handles what it reads before its next event.
        QTRY_COMPARE_WITH_TIMEOUT(probe.unread(), 0, Timeout);
        rig.fixture.inLinkThread([] {});
    }
    QTest::qWait(50);
    QCOMPARE(rig.messageCount(), messagesBefore);

    SerialPortConn *link = rig.fixture.link();
    const QString device = rig.head.deviceName();
    if (event == QLatin1String("start")) {
        QCOMPARE(link->startUpgradeFile(path), QString());
    } else if (event == QLatin1String("close")) {
        link->openPort(device, false);
    } else {
        QVERIFY(rig.fixture.inLinkThread([link, device] {
            return link->openPort(device, false) && link->openPort(device, true);
        }));
    }
    const int received = statuses.size() + later.size();
    QTRY_COMPARE_WITH_TIMEOUT(rig.messageCount(), messagesBefore + received, Timeout);
    if (!link->port->isOpen())
        QVERIFY(rig.open());
    QVERIFY(rig.drain());
    QCOMPARE(rig.linkState(), state);
    const int chunks = event == QLatin1String("start") ? 3 : 2;
    QCOMPARE(rig.upgrade.chunkCount(), chunks);

    // The window hears of a final status once the link has done with it.
    for (const LinkFixture::Batch &batch : rig.fixture.batches()) {
        if (!batch.messages.contains(QStringLiteral("84 ")) &&
            !batch.messages.contains(QStringLiteral("87 ")))
            continue;
        const QString counters = QStringLiteral("%1 %2 %3")
                                     .arg(batch.filePos)
                                     .arg(batch.fileSize)
                                     .arg(batch.lastChunkLen);
        if (state.startsWith(QLatin1String("Idle")))
            QCOMPARE(counters, QStringLiteral("0 0 0"));
        else
            QVERIFY2(batch.fileSize == content.size(), qPrintable(counters));
    }

    QVERIFY(rig.upgrade.sendStatuses("\x82"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.messageCount(), messagesBefore + received + 1, Timeout);
    QVERIFY(rig.drain());
    if (further < 0) {
        QCOMPARE(rig.upgrade.chunkCount(), chunks);
        QCOMPARE(rig.linkState(), state);
    } else {
        QCOMPARE(rig.upgrade.chunkCount(), chunks + 1);
        QCOMPARE(rig.upgrade.chunks().last().offset, further);
    }
}

void TestUpgradeTransfer::callsReturnWhileChunksGoOut_data()
{
    QTest::addColumn<bool>("uart");
    QTest::newRow("pty") << false;
    QTest::newRow("uart") << true;
}

// At 38400 baud a chunk takes a UART about a second to send. The link's thread writes a chunk
// and goes back to its events, so a call from the window into the port waits at most for a
// chunk's writing or a pause, never for the line.
void TestUpgradeTransfer::callsReturnWhileChunksGoOut()
{
    QFETCH(bool, uart);
    const QByteArray content = randomImage(3 * DataSize + 100, 11);
    const QString path = imageFile(QStringLiteral("calls.bin"), content);
    QVERIFY(!path.isEmpty());
    Rig rig;
    QVERIFY(uart ? rig.openOnUart(SerialPort::BAUD38400) : rig.open());
    rig.upgrade.setImageSize(content.size());

    QCOMPARE(rig.fixture->startUpgradeFile(path), QString());
    qint64 longestCall = 0;
    const QDeadlineTimer deadline(Timeout);
    while (!rig.upgrade.finished() && !deadline.hasExpired()) {
        const qint64 before = ProcessStats::wallMicroseconds();
        QVERIFY(rig.fixture->port->isOpen());
        rig.fixture->port->backlogMilliseconds();
        longestCall = qMax(longestCall, ProcessStats::wallMicroseconds() - before);
        QTest::qWait(5);
    }

    QVERIFY(rig.upgrade.finished());
    QCOMPARE(rig.upgrade.faults(), QStringList());
    QVERIFY(rig.upgrade.image() == content);
    // Tens of milliseconds at most on an idle machine; the bound leaves room for a busy one
    // and still tells a thread held for a chunk's line time.
    QVERIFY2(longestCall < 250000,
             qPrintable(QStringLiteral("a call took %1 ms").arg(double(longestCall) / 1000.0)));
}

void TestUpgradeTransfer::byteLinesOfAChunk()
{
    const QString path = imageFile(QStringLiteral("lines.bin"), randomImage(DataSize, 5));
    QVERIFY(!path.isEmpty());

    Rig rig;
    QVERIFY(rig.open());
    rig.upgrade.setSilent(true);
    QLoggingCategory::setFilterRules(QStringLiteral("kestrova.upgrade.bytes.debug=true"));
    const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(ByteLinesOff); });
    QByteArray logged;
    {
        CapturedStderr err;
        QCOMPARE(rig.fixture->startUpgradeFile(path), QString());
        QVERIFY(rig.drain());
        logged = err.text();
    }

    const QVector<UpgradeHead::Chunk> written = rig.upgrade.chunks();
    QCOMPARE(written.size(), 1);
    QList<QByteArray> expected;
    for (char byte : written.first().frame)
        expected.append(QByteArray::number(quint8(byte), 16).rightJustified(2, '0') + ' ');
    QList<QByteArray> lines = logged.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // after the last line's end
    QCOMPARE(lines.size(), 4107);
    QCOMPARE(lines, expected);
}

// The head the tests rely on must see a broken field, or every transfer test above would pass
// on broken frames.
void TestUpgradeTransfer::headFindsFaults_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("last");
    QTest::addColumn<int>("index"); // the byte to change, -1 for none
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("fault");

    QTest::newRow("intact") << qint64(0) << false << -1 << 0 << QString();
    QTest::newRow("flag neither 0 nor 1") << qint64(0) << false << 1 << 0x02 << "flag";
    QTest::newRow("last flag on the first chunk") << qint64(0) << true << -1 << 0 << "flag";
    QTest::newRow("address") << qint64(4096) << false << -1 << 0 << "address";
    QTest::newRow("length") << qint64(0) << false << 6 << 0x0f << "length";
    QTest::newRow("checksum") << qint64(0) << false << 4106 << 0x00 << "checksum";
}

void TestUpgradeTransfer::headFindsFaults()
{
    QFETCH(qint64, offset);
    QFETCH(bool, last);
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(QString, fault);

    Rig rig;
    QVERIFY(rig.open());
    rig.upgrade.setImageSize(10000);
    QByteArray frame = buildChunkFrame(offset, randomImage(DataSize, 3), last);
    if (index >= 0)
        frame[index] = char(value);
    rig.fixture->sendData(QString::fromLatin1(frame.toHex(' ')), true);

    QVERIFY(rig.upgrade.waitForChunks(1, Timeout));
    const UpgradeHead::Chunk chunk = rig.upgrade.chunks().first();
    QCOMPARE(chunk.fault, fault);
    QCOMPARE(chunk.answer, int(fault.isEmpty() ? UpgradeHead::Next : UpgradeHead::Repeat));
}

QTEST_GUILESS_MAIN(TestUpgradeTransfer)
#include "tst_upgradetransfer.moc"
