// Upgrade pace: a whole transfer over a pty to a head that answers every chunk at once,
// against the floor the link sets itself (20 ms before every next chunk). Run once with the
// per-byte debug lines going to /dev/null and once with their category switched off.
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "processstats.h"
#include "serialportconn.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FrameSize = 4107;
constexpr double PauseMs = 20.0;
constexpr double Target = 1.10;

struct Result
{
    double totalMs = 0;
    double cpuMs = 0;
    bool complete = false;
    // Medians over the chunks: from the head's answer to the next chunk's first byte (the
    // pause plus building and handing over the chunk), and from a chunk's first byte to its
    // last (the line).
    double answerToChunkMs = 0;
    double chunkOnLineMs = 0;
};

double medianMs(std::vector<qint64> microseconds)
{
    if (microseconds.empty())
        return 0;
    std::sort(microseconds.begin(), microseconds.end());
    return double(microseconds[microseconds.size() / 2]) / 1000.0;
}

// One transfer of an image of chunkCount full chunks through a fresh console.
Result runUpgrade(const QString &imagePath, int chunkCount)
{
    Result result;
    // Written by the head's reader thread, read once the transfer has ended.
    std::vector<std::atomic<qint64>> firstByteAt(size_t(chunkCount) + 1);
    std::vector<std::atomic<qint64>> lastByteAt(size_t(chunkCount) + 1);
    qint64 receivedCount = 0; // touched by the head's reader thread only
    DialogCatcher dialogs;
    FakeHead head;
    ConsoleFixture console;
    console.openPort(head.deviceName());

    head.setResponder([&](const QByteArray &piece) {
        const qint64 now = ProcessStats::wallMicroseconds();
        const qint64 before = receivedCount;
        receivedCount += piece.size();
        // Chunks are numbered from 1; a piece may begin one and end another.
        const qint64 begun = (before + FrameSize) / FrameSize;
        if (before % FrameSize == 0 && begun <= chunkCount)
            firstByteAt[size_t(begun)] = now;
        QByteArray reply;
        for (qint64 chunk = before / FrameSize + 1; chunk <= receivedCount / FrameSize; ++chunk) {
            if (chunk > chunkCount)
                break;
            lastByteAt[size_t(chunk)] = now;
            reply.append(char(chunk == chunkCount ? 0x84 : 0x82));
        }
        return reply;
    });

    const qint64 cpuStart = ProcessStats::processCpuMicroseconds();
    const qint64 start = ProcessStats::wallMicroseconds();
    if (!console.link()->startUpgradeFile(imagePath).isEmpty())
        return result;
    result.complete = head.waitForBytes(chunkCount * FrameSize, 600000);
    // The 84 ends the transfer; waiting for it leaves the link idle for the next run.
    head.waitUntil([&](const QByteArray &) { return console.link()->fileSize == 0; }, 10000);
    result.cpuMs = double(ProcessStats::processCpuMicroseconds() - cpuStart) / 1000.0;
    result.totalMs = double(lastByteAt[size_t(chunkCount)] - start) / 1000.0;
    std::vector<qint64> answerToChunk;
    std::vector<qint64> onLine;
    for (size_t chunk = 1; chunk <= size_t(chunkCount); ++chunk) {
        if (chunk > 1)
            answerToChunk.push_back(firstByteAt[chunk] - lastByteAt[chunk - 1]);
        onLine.push_back(lastByteAt[chunk] - firstByteAt[chunk]);
    }
    result.answerToChunkMs = medianMs(answerToChunk);
    result.chunkOnLineMs = medianMs(onLine);
    return result;
}

bool report(const char *mode, const Result &result, int chunkCount)
{
    const double floorMs = chunkCount * PauseMs;
    const double ratio = result.totalMs / floorMs;
    // The time a chunk costs beyond its pause (the first chunk has none).
    const double perChunkMs = (result.totalMs - (chunkCount - 1) * PauseMs) / chunkCount;
    std::printf("upgrade %-32s %4d chunks  %8.1f ms  floor %7.1f ms  ratio %.3f (<= %.2f)  %s\n"
                "        %.2f ms/chunk beyond the pause; medians: answer to next chunk %.2f ms, "
                "chunk on the line %.2f ms; process CPU %.1f ms\n",
                mode, chunkCount, result.totalMs, floorMs, ratio, Target,
                result.complete && ratio <= Target ? "PASS" : "FAIL", perChunkMs,
                result.answerToChunkMs, result.chunkOnLineMs, result.cpuMs);
    std::fflush(stdout);
    return result.complete && ratio <= Target;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Arguments: [chunk count] [on|off|both]
    const int chunkCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const QByteArray modes = argc > 2 ? QByteArray(argv[2]) : QByteArray("both");
    const bool runOn = modes != "off";
    const bool runOff = modes != "on";

    QTemporaryFile image;
    if (!image.open())
        return 2;
    QByteArray bytes(chunkCount * 4096, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    image.write(bytes);
    image.flush();

    bool pass = true;
    if (runOn) {
        // Debug lines on: they go to stderr, which for this run is /dev/null.
        QLoggingCategory::setFilterRules(QStringLiteral("kestrova.upgrade.bytes.debug=true"));
        const int savedStderr = ::dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        const Result logged = runUpgrade(image.fileName(), chunkCount);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(devNull);
        ::close(savedStderr);
        pass = report("(byte log on, stderr /dev/null)", logged, chunkCount) && pass;
    }
    if (runOff) {
        QLoggingCategory::setFilterRules(QStringLiteral("kestrova.upgrade.bytes.debug=false"));
        const Result quiet = runUpgrade(image.fileName(), chunkCount);
        pass = report("(byte log category off)", quiet, chunkCount) && pass;
    }
    return pass ? 0 : 1;
}
