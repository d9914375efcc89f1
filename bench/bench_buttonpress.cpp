// From a press of the "up" button to the frame's seven bytes at the head, through the whole
// console: the handler, the log line, the link's worker thread and the pty.
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "processstats.h"

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr double TargetMedianMs = 1.0;

double percentile(const std::vector<double> &sorted, double fraction)
{
    return sorted[std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    // The arrival is stamped in the head's reader thread the moment the seventh byte is read,
    // so the test thread's own wake-up is not counted.
    std::atomic<qint64> received{0};
    std::atomic<qint64> stampAt{-1};
    std::atomic<qint64> stamp{0};
    DialogCatcher dialogs;
    FakeHead head;
    head.setResponder([&](const QByteArray &piece) {
        const qint64 total = received += piece.size();
        const qint64 target = stampAt;
        if (target >= 0 && total >= target && total - piece.size() < target)
            stamp = ProcessStats::wallMicroseconds();
        return QByteArray();
    });
    ConsoleFixture console;
    console.openPort(head.deviceName());
    if (!dialogs.texts().isEmpty())
        return 2;

    std::vector<double> latencies;
    for (int press = 0; press < presses; ++press) {
        stamp = 0;
        stampAt = received + 7;
        const qint64 start = ProcessStats::wallMicroseconds();
        console.press(QStringLiteral("pushButton_con0"));
        if (!head.waitUntil([&](const QByteArray &) { return stamp != 0; }))
            return 3;
        latencies.push_back(double(stamp - start) / 1000.0);
        // Release and drain, so that each press meets an idle line.
        stampAt = -1;
        const qint64 afterRelease = received + 7;
        console.release(QStringLiteral("pushButton_con0"));
        if (!head.waitUntil([&](const QByteArray &) { return received >= afterRelease; }))
            return 3;
        QCoreApplication::processEvents();
    }
    if (head.received().size() != presses * 14)
        std::printf("  %lld bytes at the head, %d expected\n", qint64(head.received().size()),
                    presses * 14);

    std::sort(latencies.begin(), latencies.end());
    const double median = percentile(latencies, 0.5);
    const bool pass = median <= TargetMedianMs && dialogs.count() == 0;
    std::printf("button press to frame at the head, %d presses: median %.3f ms (<= %.1f), "
                "p90 %.3f ms, max %.3f ms  ratio %.3f  %s\n",
                presses, median, TargetMedianMs, percentile(latencies, 0.9), latencies.back(),
                median / TargetMedianMs, pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
