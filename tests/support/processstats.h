#pragma once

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

} // namespace ProcessStats
