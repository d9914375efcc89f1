// The console's CPU share while a head talks at the full 115200-baud rate: 1,645 seven-byte
// position replies per second. Measured twice: each reply written on its own at its due time
// (a UART that hands over every reply; the target applies here), and the replies of every
// 16 ms written together (a USB adapter's default latency timer), for comparison.
//
// The head plays in this process: its reply writer is a thread that measures its own CPU
// time, which is taken out of the process's total; the fake head's reader thread sleeps in
// poll, as the console sends nothing. That keeps one process and one clock, and a per-thread
// table shows where the rest goes.
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "processstats.h"
#include "replystreamer.h"
#include "serialportconn.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

#include <cstdio>

namespace {

constexpr double RepliesPerSecond = 115200.0 / 10 / 7; // 1,645.7
constexpr double TargetShare = 0.25;

// Returns whether the console stayed within the target.
bool measure(qint64 durationMs, int burstMs)
{
    DialogCatcher dialogs;
    FakeHead head;
    ConsoleFixture console;
    console.widget<QComboBox>(QStringLiteral("comboBox_baudList"))
        ->setCurrentText(QStringLiteral("115200"));
    console.openPort(head.deviceName());
    if (!dialogs.texts().isEmpty())
        return false;

    // Counts the messages the window has been handed, after its own slot has run.
    qint64 messages = 0;
    QObject::connect(console.link(), &SerialPortConn::newMsgFromPort, console.window(),
                     [&](const QMap<QString, QString> &, const QStringList &batch) {
                         messages += batch.size();
                     });

    ReplyStreamer streamer(head, &ReplyStreamer::positionReply, RepliesPerSecond);
    streamer.setBurstInterval(burstMs);
    QHash<int, qint64> threadsBefore;
    for (const ProcessStats::ThreadCpu &thread : ProcessStats::threadCpuTimes())
        threadsBefore.insert(thread.tid, thread.cpuMicroseconds);
    const qint64 cpuStart = ProcessStats::processCpuMicroseconds();
    const qint64 start = ProcessStats::wallMicroseconds();
    streamer.start(durationMs);

    // Wait without adding load of our own: a slow timer looks whether all has been shown.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!streamer.running() && messages >= streamer.framesWritten())
            loop.quit();
    });
    check.start(20);
    loop.exec();
    const qint64 wall = ProcessStats::wallMicroseconds() - start;
    const qint64 cpu = ProcessStats::processCpuMicroseconds() - cpuStart;
    const QVector<ProcessStats::ThreadCpu> threadsAfter = ProcessStats::threadCpuTimes();

    const qint64 consoleCpu = cpu - streamer.cpuMicroseconds();
    const double share = double(consoleCpu) / double(wall);
    const bool pass = streamer.allWritten() && share <= TargetShare;
    char mode[64];
    if (burstMs > 0)
        std::snprintf(mode, sizeof mode, "%d ms bursts", burstMs);
    else
        std::snprintf(mode, sizeof mode, "one write per reply");
    std::printf("receive at 115200 baud, %-19s %lld replies in %.2f s (%.0f/s), console CPU "
                "%.1f ms = %.1f %% of one core (<= %.0f %%)  ratio %.3f  %s\n",
                mode, streamer.framesWritten(), double(wall) / 1e6,
                double(streamer.framesWritten()) * 1e6 / double(wall), double(consoleCpu) / 1000.0,
                100.0 * share, 100.0 * TargetShare, share / TargetShare, pass ? "PASS" : "FAIL");
    std::printf("        reply writer (left out) %.1f ms; by thread:",
                double(streamer.cpuMicroseconds()) / 1000.0);
    for (const ProcessStats::ThreadCpu &thread : threadsAfter) {
        const qint64 used = thread.cpuMicroseconds - threadsBefore.value(thread.tid, 0);
        if (used > 0)
            std::printf(" %s[%d] %.0f ms", qPrintable(thread.name), thread.tid,
                        double(used) / 1000.0);
    }
    std::printf("\n");
    std::fflush(stdout);
    return pass;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Arguments: [seconds per run]
    const qint64 durationMs = argc > 1 ? std::max(1, std::atoi(argv[1])) * 1000 : 10000;

    const bool pass = measure(durationMs, 0);
    measure(durationMs, 16);
    return pass ? 0 : 1;
}
