// Upgrades under load and faults, through the whole console over a pty: command frames
// written between chunks, thousands of chunks, a 4 MiB image with repeat requests, and the
// device lost mid-transfer.
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "processstats.h"
#include "serialportconn.h"
#include "upgradehead.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

constexpr int FrameSize = 4107;
constexpr int DataSize = 4096;
constexpr int CommandSize = 7;
constexpr char ChunkLead = 0x73;
constexpr char CommandLead = char(0xFF);
const QString Succeeded = QStringLiteral("更新成功!");

// A PELCO-D preset call numbered by sequence, so that each frame is told from every other.
// Frames holding 0x73 or 0x3F are skipped (empty): the upgrade head would take them for a
// chunk or a connect request.
QByteArray commandFrame(int sequence)
{
    QByteArray frame(CommandSize, '\0');
    frame[0] = CommandLead;
    frame[1] = char(0x01);
    frame[2] = char(0x00);
    frame[3] = char(0x07);
    frame[4] = char((sequence >> 8) & 0xFF);
    frame[5] = char(sequence & 0xFF);
    int sum = 0;
    for (int at = 1; at < 6; ++at)
        sum += quint8(frame[at]);
    frame[6] = char(sum & 0xFF);
    if (frame.contains(ChunkLead) || frame.contains(char(0x3F)))
        return {};
    return frame;
}

// The raw stream at the head cut as it must be: at every boundary 0x73 begins a whole chunk
// frame and 0xFF a whole command frame. Anything else, or a frame cut short, is a fault.
struct LineCut
{
    QVector<QByteArray> chunks;
    QByteArray commands;
    // Command frames standing between chunk k-1 and chunk k (index k), or after the last.
    QVector<int> commandsBeforeChunk;
    QString fault;
};

LineCut cutLine(const QByteArray &stream)
{
    LineCut cut;
    int between = 0;
    int at = 0;
    while (at < stream.size()) {
        const char lead = stream.at(at);
        const int size = lead == ChunkLead ? FrameSize : lead == CommandLead ? CommandSize : 0;
        if (size == 0 || at + size > stream.size()) {
            cut.fault = QStringLiteral("byte 0x%1 at offset %2 begins no whole frame")
                            .arg(quint8(lead), 2, 16, QLatin1Char('0'))
                            .arg(at);
            return cut;
        }
        if (size == FrameSize) {
            cut.chunks.append(stream.mid(at, size));
            cut.commandsBeforeChunk.append(between);
            between = 0;
        } else {
            cut.commands.append(stream.mid(at, size));
            ++between;
        }
        at += size;
    }
    cut.commandsBeforeChunk.append(between);
    return cut;
}

// Each frame answered with the status the head gave for it must be followed by the frame it
// asked for: the same chunk again after a repeat request, the next one after 0x82.
QString chunkOrderFault(const QVector<UpgradeHead::Chunk> &chunks, int imageChunks)
{
    QVector<int> accepted(imageChunks, 0);
    for (int index = 0; index < chunks.size(); ++index) {
        const UpgradeHead::Chunk &chunk = chunks.at(index);
        if (chunk.offset % DataSize != 0 || chunk.offset / DataSize >= imageChunks)
            return QStringLiteral("frame %1: offset %2").arg(index).arg(chunk.offset);
        if (chunk.answer == UpgradeHead::Next || chunk.answer == UpgradeHead::Succeeded)
            ++accepted[int(chunk.offset / DataSize)];
        if (index + 1 == chunks.size())
            break;
        const bool repeat =
            chunk.answer == UpgradeHead::Repeat || chunk.answer == UpgradeHead::RepeatToo;
        const qint64 expected = repeat ? chunk.offset : chunk.offset + DataSize;
        if (chunks.at(index + 1).offset != expected)
            return QStringLiteral("frame %1 at offset %2 (answer %3) followed by offset %4")
                .arg(index)
                .arg(chunk.offset)
                .arg(chunk.answer, 0, 16)
                .arg(chunks.at(index + 1).offset);
    }
    for (int number = 0; number < imageChunks; ++number) {
        if (accepted.at(number) != 1)
            return QStringLiteral("chunk %1 accepted %2 times")
                .arg(number)
                .arg(accepted.at(number));
    }
    return {};
}

// A head on a pty, the upgrade dialogue on it, and a console with its port open on it.
struct Rig
{
    Rig()
        : upgrade(std::make_unique<UpgradeHead>(head))
    {
        console.openPort(head.deviceName());
    }

    SerialPortConn *link() const { return console.link(); }

    // Waits for the head's end status; gives up early on the first faulty chunk.
    bool waitForEnd(int timeoutMs)
    {
        head.waitUntil(
            [this](const QByteArray &) {
                return upgrade->finished() || !upgrade->faults().isEmpty();
            },
            timeoutMs);
        return upgrade->finished() && upgrade->faults().isEmpty();
    }

    DialogCatcher dialogs;
    FakeHead head;
    std::unique_ptr<UpgradeHead> upgrade;
    ConsoleFixture console;
};

} // namespace

class TestStressUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandFramesBetweenThousandsOfChunks();
    void fourMiBImageWithRepeatRequests();
    void deviceLostMidUpgrade();

private:
    QString writeImage(const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> dir;
    int imageCount = 0;
};

void TestStressUpgrade::initTestCase()
{
    // One debug line per chunk byte would dominate these runs.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrova.upgrade.bytes.debug=false"));
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

QString TestStressUpgrade::writeImage(const QByteArray &bytes)
{
    QString path = dir->filePath(QStringLiteral("image%1.bin").arg(++imageCount));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The GUI thread sends command frames as fast as it can while the worker writes chunks; the
// head repeats each chunk many times, so thousands of chunks go in well under a minute (a
// repeat has no pause). Every command frame must arrive whole, in order, between two chunks,
// and the chunks with the frames taken out must be exactly the chunks asked for.
void TestStressUpgrade::commandFramesBetweenThousandsOfChunks()
{
    constexpr int imageChunks = 120;
    constexpr int sendsPerChunk = 17; // once, then 16 repeat requests
    const QByteArray image = randomImage(imageChunks * DataSize - 1000, 101);
    const QString path = writeImage(image);
    QVERIFY(!path.isEmpty());

    Rig rig;
    QVERIFY(rig.head.isValid());
    QVERIFY(rig.link()->port->isOpen());
    rig.upgrade->setImageSize(image.size());
    for (int number = 0; number < imageChunks; ++number) {
        for (int repeat = 1; repeat < sendsPerChunk; ++repeat)
            rig.upgrade->askRepeat(number,
                                   repeat % 2 ? UpgradeHead::Repeat : UpgradeHead::RepeatToo);
    }
    auto *log = rig.console.widget<QTextEdit>(QStringLiteral("textEdit_inout"));

    QCOMPARE(rig.link()->startUpgradeFile(path), QString());
    QByteArray sent;
    int sequence = 0;
    // Sends until the transfer ends, or stops early once it has gone wrong or stands still.
    QElapsedTimer sinceLastChunk;
    sinceLastChunk.start();
    int chunksSeen = 0;
    while (!rig.upgrade->finished() && sinceLastChunk.elapsed() < 10000) {
        const QByteArray frame = commandFrame(sequence++);
        if (frame.isEmpty())
            continue;
        QVERIFY(rig.console.window()->sendCommand(QString::fromLatin1(frame.toHex(' ')), true));
        sent.append(frame);
        // The log's own bound is not under test here; a short log keeps each line cheap.
        if (sequence % 2000 == 0)
            log->clear();
        QCoreApplication::processEvents();
        if (sequence % 64 == 0) {
            QCOMPARE(rig.upgrade->faults(), QStringList());
            if (rig.upgrade->chunkCount() != chunksSeen) {
                chunksSeen = rig.upgrade->chunkCount();
                sinceLastChunk.restart();
            }
        }
    }
    QVERIFY(rig.upgrade->finished());
    const int expectedBytes = imageChunks * sendsPerChunk * FrameSize + sent.size();
    QVERIFY(rig.head.waitForBytes(expectedBytes, 30000));
    QCOMPARE(rig.head.received().size(), expectedBytes);

    const LineCut cut = cutLine(rig.head.received());
    QCOMPARE(cut.fault, QString());
    QCOMPARE(cut.commands.size(), sent.size());
    QVERIFY(cut.commands == sent);
    QCOMPARE(rig.upgrade->otherBytes().size(), sent.size());
    // The frames really went out during the transfer, spread over it.
    int gapsWithCommands = 0;
    for (int index = 1; index < cut.chunks.size(); ++index)
        gapsWithCommands += cut.commandsBeforeChunk.at(index) > 0 ? 1 : 0;
    qInfo("%d command frames in %d of %d gaps between %d chunks", int(sent.size() / CommandSize),
          gapsWithCommands, int(cut.chunks.size() - 1), int(cut.chunks.size()));
    QVERIFY2(gapsWithCommands >= cut.chunks.size() / 4,
             qPrintable(QStringLiteral("%1 command frames in %2 of %3 gaps between chunks")
                            .arg(sent.size() / CommandSize)
                            .arg(gapsWithCommands)
                            .arg(cut.chunks.size() - 1)));

    const QVector<UpgradeHead::Chunk> chunks = rig.upgrade->chunks();
    QCOMPARE(chunks.size(), imageChunks * sendsPerChunk);
    QCOMPARE(cut.chunks.size(), chunks.size());
    QCOMPARE(rig.upgrade->faults(), QStringList());
    for (int index = 0; index < chunks.size(); ++index) {
        const qint64 offset = qint64(index / sendsPerChunk) * DataSize;
        QCOMPARE(chunks.at(index).offset, offset);
        QVERIFY(cut.chunks.at(index) == chunks.at(index).frame);
        QVERIFY2(chunks.at(index).data() == chunkDataField(image, offset),
                 qPrintable(QStringLiteral("data of frame %1").arg(index)));
    }
    QCOMPARE(chunkOrderFault(chunks, imageChunks), QString());
    QVERIFY(rig.upgrade->image() == image);
    QTRY_COMPARE(rig.dialogs.texts(), QStringList{Succeeded});
}

// 4 MiB, 1024 chunks, about one in twenty asked for again (0x81 or 0x83, now and then twice).
void TestStressUpgrade::fourMiBImageWithRepeatRequests()
{
    constexpr int imageChunks = 1024;
    const QByteArray image = randomImage(imageChunks * DataSize, 2024);
    const QString path = writeImage(image);
    QVERIFY(!path.isEmpty());

    Rig rig;
    QVERIFY(rig.head.isValid());
    QVERIFY(rig.link()->port->isOpen());
    rig.upgrade->setImageSize(image.size());
    QRandomGenerator generator(20);
    int repeatsAsked = 0;
    for (int number = 0; number < imageChunks; ++number) {
        if (generator.bounded(20) != 0)
            continue;
        const int times = generator.bounded(4) == 0 ? 2 : 1;
        for (int time = 0; time < times; ++time) {
            rig.upgrade->askRepeat(number, generator.bounded(2) ? UpgradeHead::Repeat
                                                                : UpgradeHead::RepeatToo);
            ++repeatsAsked;
        }
    }
    QVERIFY(repeatsAsked >= imageChunks / 30);

    QCOMPARE(rig.link()->startUpgradeFile(path), QString());
    QVERIFY2(rig.waitForEnd(180000), qPrintable(rig.upgrade->faults().join(QStringLiteral("; "))));

    QCOMPARE(rig.upgrade->faults(), QStringList());
    const QVector<UpgradeHead::Chunk> chunks = rig.upgrade->chunks();
    QCOMPARE(chunks.size(), imageChunks + repeatsAsked);
    QCOMPARE(rig.upgrade->repeatCount(), repeatsAsked);
    QCOMPARE(chunkOrderFault(chunks, imageChunks), QString());
    for (int index = 0; index < chunks.size(); ++index) {
        QVERIFY2(chunks.at(index).data() == chunkDataField(image, chunks.at(index).offset),
                 qPrintable(QStringLiteral("data of frame %1").arg(index)));
    }
    QCOMPARE(chunks.last().answer, int(UpgradeHead::Succeeded));
    QVERIFY(rig.upgrade->image() == image);

    // The console has shown the end and the link is idle again.
    QTRY_COMPARE(rig.dialogs.texts(), QStringList{Succeeded});
    QCOMPARE(rig.link()->fileSize.load(), qint64(0));
    QCOMPARE(rig.link()->filePos.load(), qint64(0));
    // Nothing more goes out once the head has said the last word.
    const int total = rig.head.received().size();
    QTest::qWait(100);
    QCOMPARE(rig.head.received().size(), total);
}

// The head's device vanishes while chunks are going out: the console must neither crash, hang
// nor spin, must read the port as closed, and must upgrade again on a new device.
void TestStressUpgrade::deviceLostMidUpgrade()
{
    constexpr int imageChunks = 200;
    const QByteArray image = randomImage(imageChunks * DataSize, 7);
    const QString path = writeImage(image);
    QVERIFY(!path.isEmpty());

    Rig rig;
    SerialPort *port = rig.link()->port;
    QVERIFY(port->isOpen());
    rig.upgrade->setImageSize(image.size());
    QCOMPARE(rig.link()->startUpgradeFile(path), QString());
    QVERIFY(rig.upgrade->waitForChunks(20));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Serial port .* gone")));

    rig.head.close();

    QTRY_VERIFY_WITH_TIMEOUT(!port->isOpen(), 10000);
    QVERIFY(rig.upgrade->chunkCount() < imageChunks);
    // Idle once the device is gone: a notifier left firing, or a transfer writing into the
    // void, would burn the interval.
    const qint64 cpuBefore = ProcessStats::processCpuMicroseconds();
    QTest::qWait(1000);
    const qint64 cpuUsed = ProcessStats::processCpuMicroseconds() - cpuBefore;
    QVERIFY2(cpuUsed < 150000, qPrintable(QStringLiteral("%1 us CPU in 1 s").arg(cpuUsed)));
    QVERIFY(!port->isOpen());
    // The window has said so once, and still answers: a command is refused as on any closed
    // port.
    QTRY_COMPARE(rig.dialogs.count(), 1);
    rig.dialogs.clear();
    rig.console.click(QStringLiteral("pushButton_presetCall"));
    QCOMPARE(rig.dialogs.texts(), QStringList{QStringLiteral("请打开串口连接，再控制设备！")});
    rig.dialogs.clear();

    // A new device, a new transfer from the start.
    rig.upgrade.reset();
    QVERIFY(rig.head.reopen());
    rig.upgrade = std::make_unique<UpgradeHead>(rig.head);
    rig.upgrade->setImageSize(image.size());
    rig.console.openPort(rig.head.deviceName());
    QVERIFY(port->isOpen());
    QCOMPARE(rig.link()->startUpgradeFile(path), QString());
    QVERIFY2(rig.waitForEnd(60000), qPrintable(rig.upgrade->faults().join(QStringLiteral("; "))));
    QCOMPARE(rig.upgrade->faults(), QStringList());
    QCOMPARE(rig.upgrade->chunkCount(), imageChunks);
    QCOMPARE(chunkOrderFault(rig.upgrade->chunks(), imageChunks), QString());
    QVERIFY(rig.upgrade->image() == image);
    QTRY_COMPARE(rig.dialogs.texts(), QStringList{Succeeded});
}

QTEST_MAIN(TestStressUpgrade)
#include "tst_stress_upgrade.moc"
