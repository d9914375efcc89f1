#include "debuglogbatch.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace {
thread_local QString *collecting = nullptr;
QtMessageHandler nextHandler = nullptr;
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
    nextHandler(type, context, message);
}

void installHandler()
{
    nextHandler = qInstallMessageHandler(collectingHandler);
    if (!nextHandler)
        qFatal("No message handler to pass messages on to");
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
