#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

// What this process costs the machine, read from the kernel: CPU time of the process or of
// the calling thread, and the resident set size.
namespace ProcessStats {

// CPU time (user + system) of all threads of the process, in microseconds.
qint64 processCpuMicroseconds();
// CPU time of the calling thread, in microseconds.
qint64 threadCpuMicroseconds();
// Resident set size of the process in bytes (from /proc/self/statm); -1 when unreadable.
qint64 residentBytes();
// A monotonic wall clock in microseconds.
qint64 wallMicroseconds();

struct ThreadCpu
{
    int tid = 0;
    QString name;
    qint64 cpuMicroseconds = 0; // user + system, in steps of the kernel's clock tick
};
// Every thread of the process with its CPU time so far (from /proc/self/task).
QVector<ThreadCpu> threadCpuTimes();

} // namespace ProcessStats
