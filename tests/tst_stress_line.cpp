// A bad or busy line into the whole console over a pty: noise at full speed, and a head that
// streams position replies for a minute.
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "processstats.h"
#include "replystreamer.h"
#include "serialportconn.h"

#include <QComboBox>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The log's bound that reply lines reach first: its characters, each line's end counted.
constexpr int LogMaxChars = 100000;
// "recv: " and a reply's seven bytes, with the line's end.
constexpr int ReplyLineChars = 27;
constexpr double RepliesPerSecond = 115200.0 / 10 / 7;

// The PELCO-D grouping written out plainly: a status byte 0x80..0x87 with no group open is a
// message of its own; otherwise bytes gather into groups of seven.
QStringList pelcoDMessages(const QByteArray &bytes)
{
    QStringList messages;
    QString group;
    int count = 0;
    for (char c : bytes) {
        const auto byte = quint8(c);
        group += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
        ++count;
        if ((count == 1 && byte >= 0x80 && byte <= 0x87) || count == 7) {
            messages.append(group);
            group.clear();
            count = 0;
        }
    }
    return messages;
}

// Records, in the GUI thread, every message the window is handed, in the order of the batches.
class MessageRecorder
{
public:
    explicit MessageRecorder(const ConsoleFixture &console)
    {
        // Queued after read_from_com for the same batch, so a batch that arrives inside a
        // result box's nested loop is still recorded in its turn.
        QObject::connect(console.link(), &SerialPortConn::newMsgFromPort, console.window(),
                         [this](const QMap<QString, QString> &, const QStringList &batch) {
                             messages += batch;
                         });
    }
    QStringList messages;
};

} // namespace

class TestStressLine : public QObject
{
    Q_OBJECT

private slots:
    void noiseAtFullSpeed();
    void streamingForAMinute();
};

// 100,000 random bytes, status bytes thick among them, written as fast as the line takes
// them: every message reaches the window exactly, the window keeps answering, the log keeps
// its bound and no more than one result box is ever open.
void TestStressLine::noiseAtFullSpeed()
{
    QRandomGenerator generator(4107);
    QByteArray noise(100000, Qt::Uninitialized);
    for (char &byte : noise) {
        // One byte in eight a status byte, final statuses included, so result boxes open
        // while batches keep coming.
        byte = generator.bounded(8) == 0 ? char(0x80 + generator.bounded(8))
                                         : char(generator.bounded(256));
    }
    const QStringList expected = pelcoDMessages(noise);

    DialogCatcher dialogs;
    FakeHead head;
    QVERIFY(head.isValid());
    ConsoleFixture console;
    MessageRecorder recorder(console);
    console.openPort(head.deviceName());
    QVERIFY(console.link()->port->isOpen());
    QCOMPARE(dialogs.count(), 0);

    // A timer in the GUI thread notes the longest wait between its turns while the noise is
    // handled: the window must never stop answering for long.
    qint64 lastTurn = ProcessStats::wallMicroseconds();
    qint64 longestWait = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = ProcessStats::wallMicroseconds();
        longestWait = qMax(longestWait, now - lastTurn);
        lastTurn = now;
    });
    probe.start(10);

    bool written = false;
    std::thread writer([&] { written = head.send(noise); });
    QTRY_COMPARE_WITH_TIMEOUT(recorder.messages.size(), expected.size(), 120000);
    writer.join();
    QVERIFY(written);
    probe.stop();
    // A responsive window answers within milliseconds; the bound leaves room for a slow,
    // shared machine and still tells a window that is stuck for half a minute.
    QVERIFY2(longestWait < 5000000,
             qPrintable(QStringLiteral("the GUI thread was busy for %1 ms at a stretch")
                            .arg(longestWait / 1000)));
    QVERIFY(recorder.messages == expected);
    QVERIFY(dialogs.count() > 0);
    QCOMPARE(dialogs.mostOpenAtOnce(), 1);
    QTRY_COMPARE(dialogs.openNow(), 0);

    const QString logText = console.logText();
    auto *log = console.widget<QTextEdit>(QStringLiteral("textEdit_inout"));
    // Lines beyond the bound are dropped, oldest first, at once or a block at a time; where
    // the log could not keep up, one line says how many it left out.
    QVERIFY2(log->document()->characterCount() <= LogMaxChars,
             qPrintable(QString::number(log->document()->characterCount())));
    const QRegularExpression recvLine(
        QStringLiteral("^(recv: ([0-9A-F]{2} ){1,7}|…… 略去 [0-9]+ 行 ……)$"));
    const QStringList lines = logText.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        QVERIFY2(recvLine.match(line).hasMatch(), qPrintable(line));

    // A command still makes the round trip afterwards.
    head.clear();
    console.press(QStringLiteral("pushButton_con0"));
    QVERIFY(head.waitForBytes(7));
    QCOMPARE(head.received().toHex(' '), QByteArray("ff 01 00 08 20 20 49"));
    QCOMPARE(dialogs.mostOpenAtOnce(), 1);
}

// A head that sends position replies at the full 115200-baud rate for 60 s: the log stays
// within its bound, and once it is full the process stops growing.
//
// The clock and the memory samples run on a thread of their own: a console that falls behind
// keeps its GUI thread inside one long pass over queued batches, where no test step in that
// thread would get a turn before the backlog was gone.
void TestStressLine::streamingForAMinute()
{
    constexpr int seconds = 60;
    constexpr int firstSample = 20;
    // Room for allocator slack; a console that falls behind piles up queued batches by the
    // thousand each second, far beyond this.
    constexpr qint64 toleratedGrowth = qint64(8) * 1024 * 1024;

    DialogCatcher dialogs;
    FakeHead head;
    QVERIFY(head.isValid());
    ConsoleFixture console;
    console.widget<QComboBox>(QStringLiteral("comboBox_baudList"))
        ->setCurrentText(QStringLiteral("115200"));
    console.openPort(head.deviceName());
    QVERIFY(console.link()->port->isOpen());
    auto *log = console.widget<QTextEdit>(QStringLiteral("textEdit_inout"));

    std::atomic<qint64> shown{0};
    QObject::connect(console.link(), &SerialPortConn::newMsgFromPort, console.window(),
                     [&shown](const QMap<QString, QString> &, const QStringList &batch) {
                         shown += batch.size();
                     });
    // Whenever the GUI thread gets a turn, the log is looked at.
    int mostChars = 0;
    QTimer logWatch;
    QObject::connect(&logWatch, &QTimer::timeout,
                     [&] { mostChars = qMax(mostChars, log->document()->characterCount()); });
    logWatch.start(100);

    ReplyStreamer streamer(head, &ReplyStreamer::positionReply, RepliesPerSecond);
    qint64 rssAtFirstSample = 0;
    qint64 rssAtEnd = 0;
    qint64 shownAtFirstSample = 0;
    qint64 shownAtEnd = 0;
    std::atomic<bool> done{false};
    const qint64 start = ProcessStats::wallMicroseconds();
    streamer.start(qint64(seconds) * 1000);
    std::thread sampler([&] {
        const auto sleepUntil = [start](int second) {
            const qint64 left = start + qint64(second) * 1000000 - ProcessStats::wallMicroseconds();
            if (left > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(left));
        };
        sleepUntil(firstSample);
        rssAtFirstSample = ProcessStats::residentBytes();
        shownAtFirstSample = shown;
        sleepUntil(seconds);
        rssAtEnd = ProcessStats::residentBytes();
        shownAtEnd = shown;
        streamer.stop();
        // Batches still queued have been counted in the samples; dropping them lets the GUI
        // thread come back now rather than after the backlog.
        QCoreApplication::removePostedEvents(console.window(), QEvent::MetaCall);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, (seconds + 60) * 1000);
    sampler.join();
    logWatch.stop();

    QVERIFY(streamer.allWritten());
    const qint64 written = streamer.framesWritten();
    qInfo("%lld replies written, %lld shown by %d s; RSS %.1f MiB at %d s, %.1f MiB at %d s; "
          "log at most %d characters",
          written, shownAtEnd, seconds, double(rssAtFirstSample) / 1048576.0, firstSample,
          double(rssAtEnd) / 1048576.0, seconds, mostChars);
    QVERIFY2(mostChars <= LogMaxChars, qPrintable(QString::number(mostChars)));
    QVERIFY(mostChars > 0);
    QVERIFY2(rssAtEnd - rssAtFirstSample <= toleratedGrowth,
             qPrintable(QStringLiteral("RSS grew by %1 KiB from %2 s to %3 s; %4 of %5 replies "
                                       "shown by then")
                            .arg((rssAtEnd - rssAtFirstSample) / 1024)
                            .arg(firstSample)
                            .arg(seconds)
                            .arg(shownAtEnd)
                            .arg(written)));
    // The log was full long before the first sample, so that sample already saw its bound.
    QVERIFY2(shownAtFirstSample > qint64(2) * LogMaxChars / ReplyLineChars,
             qPrintable(QString::number(shownAtFirstSample)));
    QCOMPARE(dialogs.count(), 0);
}

QTEST_MAIN(TestStressLine)
#include "tst_stress_line.moc"
