// The cyclic send at its fastest with the longest lines the send fields hold: twenty lines of
// 32,767 characters, Latin and Han mixed, interval 0, into a head on a pty. How long the GUI
// thread is ever away from its event loop, how late the stop click is handled, what the
// console costs, how large its traffic log gets, and whether its memory stays put. Then what
// a refresh costs on top of a full log of frame lines, and last the device lost during such a
// flood: how long the window stalls at the loss, its error box held open until the log has
// caught up.
//
// The head plays in this process; its reader thread is taken out of the CPU figure.
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "longlines.h"
#include "processstats.h"
#include "serialportconn.h"

#include <QApplication>
#include <QEventLoop>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

using LongLines::LineCount;
using LongLines::LineLength;

constexpr double TargetStallMs = 50.0;
constexpr int LogMaxChars = 100000;
// Room for allocator slack once the run has settled.
constexpr double TargetGrowthMiB = 16.0;
constexpr qint64 SettleMs = 2000;
// The log has caught up once nothing has reached it for this long.
constexpr qint64 QuietMs = 200;
// More frame lines than the log keeps, then refreshes of one line each: enough for the full
// log to make room a few times.
constexpr int FullLogFrames = 5000;
constexpr int FrameRefreshes = 1200;
// The flood runs this long before the device goes: long enough for the log to fall behind.
constexpr int LossAfterMs = 3000;

QSet<int> threadIds()
{
    QSet<int> ids;
    for (const ProcessStats::ThreadCpu &thread : ProcessStats::threadCpuTimes())
        ids.insert(thread.tid);
    return ids;
}

double mebibytes(qint64 bytes)
{
    return double(bytes) / 1048576.0;
}

// Received frames, numbered from first, handed to the window as the link would.
void deliverFrames(const ConsoleFixture &console, int first, int count)
{
    QStringList msgs;
    for (int number = first; number < first + count; ++number)
        msgs << QString::asprintf("ff 01 00 59 %02x %02x be ", (number >> 8) & 0xff, number & 0xff);
    console.deliver(msgs);
}

const char *verdict(bool pass)
{
    return pass ? "PASS" : "FAIL";
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Arguments: [seconds]
    const qint64 durationMs = argc > 1 ? std::max(1, std::atoi(argv[1])) * 1000 : 30000;

    DialogCatcher dialogs;
    const QSet<int> before = threadIds();
    FakeHead head;
    const QSet<int> headThreads = threadIds() - before;
    ConsoleFixture console;
    console.openPort(head.deviceName());
    if (!dialogs.texts().isEmpty() || !QTest::qWaitForWindowExposed(console.window()))
        return 2;
    for (int row = 1; row <= LineCount; ++row)
        console.widget<QLineEdit>(QString::asprintf("lineEdit_send%02d", row))
            ->setText(LongLines::line(row));
    console.widget<QSpinBox>(QStringLiteral("spinBox_interval"))->setValue(0);
    auto *button = console.widget<QPushButton>(QStringLiteral("pushButton_sendauto"));
    QTextDocument *log = console.widget<QTextEdit>(QStringLiteral("textEdit_inout"))->document();

    // A 1 ms timer in the GUI thread: the gap between two of its turns, less its interval,
    // is how long the thread was busy elsewhere. The bytes at the head are taken away here so
    // that they do not pile up in this process.
    qint64 lastTurn = ProcessStats::wallMicroseconds();
    qint64 longestStall = 0;
    // From the device's loss on, once it is under way.
    bool lost = false;
    qint64 longestLossStall = 0;
    int mostChars = 0;
    qint64 bytesAtHead = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const qint64 now = ProcessStats::wallMicroseconds();
        if (lost)
            longestLossStall = std::max(longestLossStall, now - lastTurn - 1000);
        else
            longestStall = std::max(longestStall, now - lastTurn - 1000);
        lastTurn = now;
        mostChars = std::max(mostChars, log->characterCount());
        bytesAtHead += head.takeReceived().size();
    });

    QTimer *sendTimer = console.startCyclicSend();
    if (!sendTimer)
        return 3;
    // Ticks, counted whether or not the line let them send.
    qint64 ticks = 0;
    QObject::connect(sendTimer, &QTimer::timeout, &probe, [&ticks] { ++ticks; });
    const qint64 rssAtStart = ProcessStats::residentBytes();
    const qint64 start = ProcessStats::wallMicroseconds();
    lastTurn = start;
    probe.start(1);

    QHash<int, qint64> threadsAtSettle;
    qint64 cpuAtSettle = 0;
    qint64 rssAtSettle = 0;
    QTimer::singleShot(SettleMs, [&] {
        for (const ProcessStats::ThreadCpu &thread : ProcessStats::threadCpuTimes())
            threadsAtSettle.insert(thread.tid, thread.cpuMicroseconds);
        cpuAtSettle = ProcessStats::processCpuMicroseconds();
        rssAtSettle = ProcessStats::residentBytes();
    });

    // The stop click, due at the end of the run: how late it comes is how long a click
    // waits for the window.
    QEventLoop loop;
    qint64 clickLateness = 0;
    qint64 rssAtEnd = 0;
    qint64 consoleCpu = 0;
    QHash<int, qint64> threadsAtEnd;
    QHash<int, QString> threadNames;
    QTimer::singleShot(int(durationMs), Qt::PreciseTimer, [&] {
        clickLateness = ProcessStats::wallMicroseconds() - start - durationMs * 1000;
        QTest::mouseClick(button, Qt::LeftButton);
        rssAtEnd = ProcessStats::residentBytes();
        qint64 headCpu = 0;
        for (const ProcessStats::ThreadCpu &thread : ProcessStats::threadCpuTimes()) {
            threadsAtEnd.insert(thread.tid, thread.cpuMicroseconds);
            threadNames.insert(thread.tid, thread.name);
            if (headThreads.contains(thread.tid))
                headCpu += thread.cpuMicroseconds - threadsAtSettle.value(thread.tid, 0);
        }
        consoleCpu = ProcessStats::processCpuMicroseconds() - cpuAtSettle - headCpu;
        loop.quit();
    });
    loop.exec();
    const bool stopped = button->text() == QStringLiteral("自动循环发送") && !sendTimer->isActive();

    // What was sent drains to the head, and the window's own refreshes bring the log up to
    // date while the probe goes on; reading the log's last line would show at once all that
    // still waits, which the window never does.
    qint64 lastLogChange = ProcessStats::wallMicroseconds();
    QObject::connect(log, &QTextDocument::contentsChange, &probe,
                     [&] { lastLogChange = ProcessStats::wallMicroseconds(); });
    QEventLoop drain;
    QTimer drainCheck;
    QObject::connect(&drainCheck, &QTimer::timeout, &drain, [&] {
        bytesAtHead += head.takeReceived().size();
        if (console.link()->port->backlogMilliseconds() == 0 && bytesAtHead % LineLength == 0 &&
            ProcessStats::wallMicroseconds() - lastLogChange > QuietMs * 1000)
            drain.quit();
    });
    drainCheck.start(20);
    QTimer::singleShot(120000, &drain, &QEventLoop::quit);
    drain.exec();
    probe.stop();
    // Whole lines of one byte a character, up to the line the log shows last.
    const int lastRow = console.logText().split(QLatin1Char('\n')).last().mid(6, 2).toInt();
    const int charsAtEnd = log->characterCount();

    // The usual traffic: what a refresh costs once the log is full of frame lines, each
    // refresh adding one more, timed whole with its painting.
    console.click(QStringLiteral("pushButton_bufferclear"));
    deliverFrames(console, 0, FullLogFrames);
    console.window()->flushDisplay();
    // Whatever the layout leaves for later is done before the timing.
    QTest::qWait(500);
    const int frameLines = log->blockCount();
    const qint64 rssFrameLog = ProcessStats::residentBytes();
    // Those that took lines off the log's top apart.
    QVector<qint64> refreshes;
    QVector<qint64> roomMade;
    for (int number = FullLogFrames; number < FullLogFrames + FrameRefreshes; ++number) {
        const int linesBefore = log->blockCount();
        const qint64 began = ProcessStats::wallMicroseconds();
        deliverFrames(console, number, 1);
        console.window()->flushDisplay();
        QCoreApplication::processEvents();
        (log->blockCount() < linesBefore ? roomMade : refreshes)
            << ProcessStats::wallMicroseconds() - began;
    }
    std::sort(refreshes.begin(), refreshes.end());
    std::sort(roomMade.begin(), roomMade.end());

    const double seconds = double(durationMs - SettleMs) / 1000.0;
    const double stallMs = double(longestStall) / 1000.0;
    const bool allArrived = lastRow >= 1 && bytesAtHead % LineLength == 0 &&
                            (bytesAtHead / LineLength - lastRow) % LineCount == 0;
    const bool stallPass = stallMs <= TargetStallMs && stopped && allArrived;
    std::printf("cyclic send, %d lines of %d chars, interval 0, %lld s: %lld lines (%.0f MB) "
                "sent in %lld ticks; longest GUI-thread stall %.1f ms (<= %.0f), stop click "
                "%.1f ms late, %s  ratio %.3f  %s\n",
                LineCount, LineLength, durationMs / 1000, bytesAtHead / LineLength,
                double(bytesAtHead) / 1e6, ticks, stallMs, TargetStallMs,
                double(clickLateness) / 1000.0,
                stopped && allArrived ? "stopped, whole lines arrived" : "NOT STOPPED CLEANLY",
                stallMs / TargetStallMs, verdict(stallPass));
    const bool logPass = mostChars <= LogMaxChars;
    std::printf("        traffic log at most %d characters (<= %d), %d at the end  ratio %.3f  "
                "%s\n",
                mostChars, LogMaxChars, charsAtEnd, double(mostChars) / LogMaxChars,
                verdict(logPass));
    const double growth = mebibytes(rssAtEnd - rssAtSettle);
    const bool memoryPass = growth <= TargetGrowthMiB;
    std::printf("        RSS %.1f MiB at the start, %.1f MiB at %lld s, %.1f MiB at %lld s: grew "
                "%.1f MiB after %lld s (<= %.0f)  ratio %.3f  %s\n",
                mebibytes(rssAtStart), mebibytes(rssAtSettle), SettleMs / 1000, mebibytes(rssAtEnd),
                durationMs / 1000, growth, SettleMs / 1000, TargetGrowthMiB,
                growth / TargetGrowthMiB, verdict(memoryPass));
    std::printf("        a refresh adding a frame line to a full log of %d frame lines: median "
                "%.2f ms, longest %.1f ms; the %lld that also took lines off the top: longest "
                "%.1f ms; RSS %.1f MiB with that log\n",
                frameLines, double(refreshes.at(refreshes.size() / 2)) / 1000.0,
                double(refreshes.last()) / 1000.0, qint64(roomMade.size()),
                roomMade.isEmpty() ? 0.0 : double(roomMade.last()) / 1000.0,
                mebibytes(rssFrameLog));
    std::printf("        console CPU %.0f %% of one core from %lld s on, head's reader left out; "
                "by thread:",
                100.0 * double(consoleCpu) / 1e6 / seconds, SettleMs / 1000);
    for (auto thread = threadsAtEnd.constBegin(); thread != threadsAtEnd.constEnd(); ++thread) {
        const qint64 used = thread.value() - threadsAtSettle.value(thread.key(), 0);
        if (used > 0)
            std::printf(" %s%s[%d] %.0f %%", headThreads.contains(thread.key()) ? "head " : "",
                        qPrintable(threadNames.value(thread.key())), thread.key(),
                        100.0 * double(used) / 1e6 / seconds);
    }
    std::printf("\n");
    std::fflush(stdout);

    // The flood again, on an empty log, with every line in the dearest mix to lay out ("A"
    // and "中" by turns), until the device goes. The error box stays open until the log has
    // been quiet for a while, as an operator would leave it.
    for (int row = 1; row <= LineCount; ++row)
        console.widget<QLineEdit>(QString::asprintf("lineEdit_send%02d", row))
            ->setText(QString::asprintf("%02d", row) + LongLines::line(1).mid(2));
    console.click(QStringLiteral("pushButton_bufferclear"));
    const bool restarted = console.startCyclicSend() != nullptr;
    bool caughtUpInBox = false;
    QEventLoop lossLoop;
    QTimer lossCheck;
    QObject::connect(&lossCheck, &QTimer::timeout, &lossLoop, [&] {
        const bool quiet = ProcessStats::wallMicroseconds() - lastLogChange > QuietMs * 1000;
        if (dialogs.openNow() == 1 && quiet) {
            caughtUpInBox = true;
            dialogs.release();
        }
        if (dialogs.count() > 0 && dialogs.openNow() == 0 && quiet)
            lossLoop.quit();
    });
    QTimer::singleShot(LossAfterMs, &lossLoop, [&] {
        dialogs.hold();
        // Closing the head joins its reader here; that wait is the bench's, not the window's.
        head.close();
        lastTurn = ProcessStats::wallMicroseconds();
        lost = true;
        lossCheck.start(20);
    });
    QTimer::singleShot(LossAfterMs + 60000, &lossLoop, &QEventLoop::quit);
    lastTurn = ProcessStats::wallMicroseconds();
    probe.start(1);
    lossLoop.exec();
    probe.stop();
    dialogs.release();

    const double lossStallMs = double(longestLossStall) / 1000.0;
    const bool oneBox = restarted && caughtUpInBox && dialogs.count() == 1;
    const bool lossPass = oneBox && lossStallMs <= TargetStallMs;
    std::printf("        device lost after %d s of the flood with every line in the dearest mix: "
                "longest GUI-thread stall from the loss until the log caught up %.1f ms "
                "(<= %.0f), %s  ratio %.3f  %s\n",
                LossAfterMs / 1000, lossStallMs, TargetStallMs,
                oneBox ? "one error box, open until the log caught up"
                       : "NOT ONE BOX OPEN OVER THE CATCHING UP",
                lossStallMs / TargetStallMs, verdict(lossPass));
    std::fflush(stdout);
    return stallPass && logPass && memoryPass && lossPass ? 0 : 1;
}
