// The window during an upgrade on a UART: a transfer at 38400 baud over a model of a UART's
// sending side, with the window calling into the port every 10 ms (its open-state check, the
// cyclic send's backlog look, a preset call's send). Each call must come back within 50 ms:
// the link's thread may not wait for the line while chunks go out.
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "processstats.h"
#include "serialport.h"
#include "serialportconn.h"
#include "uartmodel.h"
#include "upgradehead.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr double TargetMs = 50.0;
constexpr int DataSize = 4096;
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kestrova.upgrade.bytes.debug=false"));
    // Argument: [chunk count]
    const int chunkCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    QTemporaryFile image;
    if (!image.open())
        return 2;
    image.write(randomImage(chunkCount * DataSize, 3));
    image.flush();

    DialogCatcher dialogs;
    FakeHead head;
    UartModel uart(head.deviceName());
    UpgradeHead upgrade(head);
    upgrade.setImageSize(qint64(chunkCount) * DataSize);
    {
        ConsoleFixture console;
        console.openPort(head.deviceName());
        SerialPort *port = console.link()->port;
        port->setBaudRate(SerialPort::BAUD38400);
        if (!port->isOpen() || !console.link()->startUpgradeFile(image.fileName()).isEmpty())
            return 2;

        std::vector<qint64> calls;
        QTimer caller;
        QObject::connect(&caller, &QTimer::timeout, &caller, [&] {
            const qint64 before = ProcessStats::wallMicroseconds();
            switch (calls.size() % 3) {
            case 0:
                port->isOpen();
                break;
            case 1:
                port->backlogMilliseconds();
                break;
            default:
                console.click(QStringLiteral("pushButton_presetCall"));
                break;
            }
            calls.push_back(ProcessStats::wallMicroseconds() - before);
        });
        const qint64 start = ProcessStats::wallMicroseconds();
        caller.start(10);
        while (!upgrade.finished() && ProcessStats::wallMicroseconds() - start < 600000000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        caller.stop();
        const double totalS = double(ProcessStats::wallMicroseconds() - start) / 1e6;

        std::sort(calls.begin(), calls.end());
        const double longestMs = calls.empty() ? 0 : double(calls.back()) / 1000.0;
        const double medianMs = calls.empty() ? 0 : double(calls[calls.size() / 2]) / 1000.0;
        const bool complete = upgrade.finished() && upgrade.faults().isEmpty();
        const bool pass = complete && longestMs <= TargetMs;
        std::printf(
            "calls into the port during an upgrade at 38400 on a UART: %d chunks in %.1f s, "
            "%zu calls, longest %.2f ms (<= %.0f), median %.3f ms  %s\n",
            chunkCount, totalS, calls.size(), longestMs, TargetMs, medianMs,
            pass ? "PASS" : "FAIL");
        std::fflush(stdout);
        return pass ? 0 : 1;
    }
}
