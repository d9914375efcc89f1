#pragma once

#include <QString>

// While one of these lives, the debug messages of its thread are collected and written to
// standard error together when it goes, instead of one write per message.
//
// The upgrade logs every byte it sends, 4107 lines a chunk; written one by one they cost
// half again the transfer's own pace. Each line still goes out, formatted as Qt's own
// handler formats it and in order: a warning or worse from the same thread writes what was
// collected first. Messages of other threads are written as they come.
class DebugLogBatch
{
public:
    DebugLogBatch();
    ~DebugLogBatch();
    DebugLogBatch(const DebugLogBatch &) = delete;
    DebugLogBatch &operator=(const DebugLogBatch &) = delete;

private:
    QString lines;
};
