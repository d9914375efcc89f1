/*
 * Reads CPU time and memory through clock_gettime, sysconf and the process's /proc files,
 * converting to microseconds or bytes; a /proc file that cannot be read or parsed gives -1 or is
 * skipped.
 */
#include "processstats.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

qint64 clockMicroseconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    // Nanoseconds are cut to whole microseconds: 2 s and 1,999 ns give 2,000,001.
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
    // statm counts pages: 300 resident pages of 4,096 bytes give 1,228,800 bytes.
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

QVector<ThreadCpu> threadCpuTimes()
{
    QVector<ThreadCpu> threads;
    const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const QStringList tids = QDir(QStringLiteral("/proc/self/task"))
                                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &tid : tids) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ...: comm may hold spaces, so fields are counted after the ')'.
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // Past ')' and its space, index 0 holds the state (field 3), so utime and stime (fields 14
        // and 15) sit at indices 11 and 12, which is why 13 entries are needed.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // After the comm: state is field 3, utime field 14 and stime field 15.
        if (fields.size() < 13)
            continue;
        ThreadCpu thread;
        thread.tid = tid.toInt();
        thread.name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
        // Ticks turn into microseconds by the tick rate: 250 ticks at 100 per second are
        // 2,500,000.
        thread.cpuMicroseconds = ticks * 1000000 / ticksPerSecond;
        threads.append(thread);
    }
    return threads;
}

} // namespace ProcessStats
