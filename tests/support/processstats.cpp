#include "processstats.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

qint64 clockMicroseconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

namespace ProcessStats {

qint64 processCpuMicroseconds()
{
    return clockMicroseconds(CLOCK_PROCESS_CPUTIME_ID);
}

qint64 threadCpuMicroseconds()
{
    return clockMicroseconds(CLOCK_THREAD_CPUTIME_ID);
}

qint64 wallMicroseconds()
{
    return clockMicroseconds(CLOCK_MONOTONIC);
}

qint64 residentBytes()
{
    // statm: size resident shared text lib data dt, in pages.
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long long size = 0;
    long long resident = 0;
    const int fields = std::fscanf(statm, "%lld %lld", &size, &resident);
    std::fclose(statm);
    if (fields != 2)
        return -1;
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

} // namespace ProcessStats
