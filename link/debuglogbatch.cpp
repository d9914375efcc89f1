#include "debuglogbatch.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
thread_local QString *collecting = nullptr;
// Set once, right after the handler is installed; another thread may log in between.
std::atomic<QtMessageHandler> nextHandler{nullptr};
std::once_flag installed;

void writeCollected(QString &lines)
{
    if (lines.isEmpty())
        return;
    const QByteArray text = lines.toLocal8Bit();
    // One stdio call: other threads' lines cannot land inside the block.
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    lines.clear();
}

void collectingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (collecting && type == QtDebugMsg) {
        collecting->append(qFormatLogMessage(type, context, message));
        collecting->append(QLatin1Char('\n'));
        return;
    }
    if (collecting)
        writeCollected(*collecting);
    if (const QtMessageHandler next = nextHandler.load()) {
        next(type, context, message);
        return;
    }
    // Only in the moment of installing: write the line as Qt's own handler would.
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void installHandler()
{
    nextHandler = qInstallMessageHandler(collectingHandler);
}
} // namespace

DebugLogBatch::DebugLogBatch()
{
    std::call_once(installed, installHandler);
    if (collecting) {
        // Nested: the outer batch keeps collecting.
        return;
    }
    lines.reserve(64 * 1024);
    collecting = &lines;
}

DebugLogBatch::~DebugLogBatch()
{
    if (collecting != &lines)
        return;
    collecting = nullptr;
    writeCollected(lines);
}
