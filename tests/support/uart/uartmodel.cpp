#include "uartmodel.h"

#include "processstats.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The functions replaced here are the executable's own definitions; the model reaches libc's
// (or a sanitizer's, which forwards to libc) through these, never through its own.
namespace real {

template<typename Function> Function *next(const char *name)
{
    return reinterpret_cast<Function *>(::dlsym(RTLD_NEXT, name));
}

// Resolved on first use: a library's constructor may write or close before ours have run.
#define REAL_FUNCTION(name)                                                                        \
    decltype(::name) *name()                                                                       \
    {                                                                                              \
        static decltype(::name) *const function = next<decltype(::name)>(#name);                   \
        return function;                                                                           \
    }

REAL_FUNCTION(open)
REAL_FUNCTION(open64)
REAL_FUNCTION(openat)
REAL_FUNCTION(openat64)
REAL_FUNCTION(close)
REAL_FUNCTION(write)
REAL_FUNCTION(ioctl)
REAL_FUNCTION(poll)
REAL_FUNCTION(ppoll)
REAL_FUNCTION(tcsetattr)
REAL_FUNCTION(tcflush)
REAL_FUNCTION(tcdrain)

#undef REAL_FUNCTION

} // namespace real

namespace {

int rateOf(speed_t speed)
{
    static constexpr struct
    {
        speed_t speed;
        int rate;
    } rates[] = {
        {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
        {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
        {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto &entry : rates) {
        if (entry.speed == speed)
            return entry.rate;
    }
    return 0;
}

int bitsPerByteOf(const termios &settings)
{
    int dataBits = 8;
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    const int parityBits = (settings.c_cflag & PARENB) != 0 ? 1 : 0;
    const int stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return 1 + dataBits + parityBits + stopBits;
}

qint64 now()
{
    return ProcessStats::wallMicroseconds();
}

constexpr short writeEvents = POLLOUT | POLLWRNORM;

} // namespace

// One modelled descriptor.
struct UartLine
{
    int id = 0;      // tells the descriptors of one model apart in its departures
    int sender = -1; // a non-blocking descriptor of our own on the same device, for the drain
    QByteArray queue;
    int baudRate = 0; // 0 (B0 or an unknown speed) holds the line
    int bitsPerByte = 10;
    qint64 countedUntil = 0; // the line time before this is in credit or gone
    double credit = 0;       // bytes the line had time for but has not sent yet
    bool hungUp = false;
    bool idle = true; // the queue ran dry since the last departure

    void configure(const termios &settings)
    {
        baudRate = rateOf(::cfgetospeed(&settings));
        bitsPerByte = bitsPerByteOf(settings);
    }
};

// A model's state; lock guards everything below it.
struct UartModelState
{
    dev_t device = 0;
    bool deviceKnown = false;
    int closingWaitMs = 0;
    bool asPty = false; // writes are only recorded

    mutable std::mutex lock;
    std::condition_variable work;     // wakes the drain thread
    std::condition_variable progress; // wakes callers waiting for room or an empty queue
    std::map<int, UartLine> lines;    // by descriptor
    QVector<UartModel::Write> writes;
    QVector<UartModel::Departure> departures;
    int lastDepartureLine = -1;
    int nextLineId = 0;
    bool retired = false;
    std::thread drainer;

    UartLine *lineOf(int fd)
    {
        const auto found = lines.find(fd);
        return found == lines.end() ? nullptr : &found->second;
    }

    // Caller holds lock.
    void adopt(int fd)
    {
        if (retired)
            return;
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        const int sender =
            real::open64()(path.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (sender < 0)
            return;
        UartLine &line = lines[fd];
        line.id = nextLineId++;
        line.sender = sender;
        termios settings{};
        if (::tcgetattr(fd, &settings) == 0)
            line.configure(settings);
    }

    // Caller holds lock.
    void hangUp(UartLine &line)
    {
        line.hungUp = true;
        line.queue.clear();
        line.credit = 0;
        progress.notify_all();
    }

    // Whether fd is modelled and live, and then whether a writer would hear of room.
    enum class Room { Unmodelled, Full, Free };
    Room roomOf(int fd)
    {
        std::lock_guard<std::mutex> guard(lock);
        const UartLine *line = lineOf(fd);
        if (line == nullptr || line->hungUp || asPty)
            return Room::Unmodelled;
        return line->queue.size() < UartModel::writableBelow ? Room::Free : Room::Full;
    }

    // Nothing when fd is not modelled (any more): the call goes to the pty.
    std::optional<ssize_t> write(int fd, const char *bytes, size_t count)
    {
        const qint64 startedAt = now();
        if (asPty)
            return recordedWrite(fd, bytes, count, startedAt);
        const bool blocking = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
        std::unique_lock<std::mutex> guard(lock);
        size_t accepted = 0;
        for (;;) {
            UartLine *line = lineOf(fd);
            if (line == nullptr || line->hungUp) {
                if (accepted == 0)
                    return std::nullopt;
                break;
            }
            const size_t room = size_t(UartModel::queueCapacity - line->queue.size());
            if (room > 0 && accepted < count) {
                if (line->queue.isEmpty()) {
                    // An idle line has no credit saved up.
                    line->countedUntil = now();
                    line->credit = 0;
                    line->idle = true;
                }
                const size_t taken = std::min(count - accepted, room);
                line->queue.append(bytes + accepted, int(taken));
                accepted += taken;
                work.notify_one();
            }
            if (accepted == count || (!blocking && accepted > 0))
                break;
            if (!blocking) {
                errno = EAGAIN;
                return -1;
            }
            progress.wait(guard);
        }
        if (accepted > 0)
            writes.append({startedAt, now(), int(accepted)});
        return ssize_t(accepted);
    }

    // The pty's own write, recorded.
    std::optional<ssize_t> recordedWrite(int fd, const char *bytes, size_t count, qint64 startedAt)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (lineOf(fd) == nullptr)
                return std::nullopt;
        }
        const ssize_t written = real::write()(fd, bytes, count);
        std::lock_guard<std::mutex> guard(lock);
        if (written > 0)
            writes.append({startedAt, now(), int(written)});
        return written;
    }

    // Waits until fd's queue is empty, the line hung up or the closing wait has passed; false
    // when fd is not modelled. Caller holds lock through guard.
    bool waitUntilSent(std::unique_lock<std::mutex> &guard, int fd)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(closingWaitMs);
        for (;;) {
            const UartLine *line = lineOf(fd);
            if (line == nullptr)
                return false;
            if (line->queue.isEmpty() || line->hungUp ||
                progress.wait_until(guard, deadline) == std::cv_status::timeout)
                return true;
        }
    }

    // Moves what the line had time for into the pty; whether there is more to move. Caller
    // holds lock.
    bool drain(UartLine &line, qint64 at)
    {
        const qint64 elapsed = at - line.countedUntil;
        line.countedUntil = at;
        if (line.queue.isEmpty() || line.hungUp || line.baudRate == 0) {
            line.credit = 0;
            return !line.queue.isEmpty() && !line.hungUp;
        }
        line.credit += double(elapsed) * line.baudRate / (line.bitsPerByte * 1e6);
        const int due = std::min(int(line.credit), int(line.queue.size()));
        if (due == 0)
            return true;
        const ssize_t sent = real::write()(line.sender, line.queue.constData(), size_t(due));
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            hangUp(line);
            return false;
        }
        if (sent > 0)
            depart(line, at, line.queue.left(int(sent)));
        line.queue.remove(0, int(std::max<ssize_t>(sent, 0)));
        line.credit -= double(std::max<ssize_t>(sent, 0));
        // A line held by XOFF or a full pty saves no credit either.
        if (sent < due || line.queue.isEmpty())
            line.credit = 0;
        progress.notify_all();
        return !line.queue.isEmpty();
    }

    void depart(UartLine &line, qint64 at, const QByteArray &bytes)
    {
        const bool afresh = line.idle;
        line.idle = false;
        if (!afresh && !departures.isEmpty() && lastDepartureLine == line.id &&
            departures.last().baudRate == line.baudRate &&
            departures.last().bitsPerByte == line.bitsPerByte) {
            departures.last().bytes.append(bytes);
            departures.last().lastAt = at;
            return;
        }
        departures.append({at, at, line.baudRate, line.bitsPerByte, bytes});
        lastDepartureLine = line.id;
    }

    // Wakes about every millisecond while a queue holds bytes, and sleeps while none does.
    void drainLoop()
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!retired) {
            const qint64 at = now();
            bool busy = false;
            for (auto &entry : lines)
                busy = drain(entry.second, at) || busy;
            if (busy)
                work.wait_for(guard, std::chrono::milliseconds(1));
            else
                work.wait(guard);
        }
    }

    // Caller holds lock.
    void forget(int fd)
    {
        UartLine *line = lineOf(fd);
        if (line == nullptr)
            return;
        real::close()(line->sender);
        lines.erase(fd);
        progress.notify_all();
    }
};

namespace {

// The live models, and which one models each descriptor. Lock order: registry, then a model;
// never the other way round. Never destroyed: libraries still close descriptors at exit.
struct Registry
{
    std::mutex lock;
    std::vector<std::shared_ptr<UartModelState>> models;
    std::unordered_map<int, std::shared_ptr<UartModelState>> byDescriptor;
};

Registry &registry()
{
    static Registry *const instance = new Registry;
    return *instance;
}

// The fast path: with no model alive, every replaced function goes straight to libc.
std::atomic<int> liveModels{0};

bool armed()
{
    return liveModels.load(std::memory_order_relaxed) != 0;
}

std::shared_ptr<UartModelState> modelOf(int fd)
{
    if (fd < 0 || !armed())
        return nullptr;
    Registry &all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    const auto found = all.byDescriptor.find(fd);
    return found == all.byDescriptor.end() ? nullptr : found->second;
}

int opened(int fd, int flags)
{
    if (fd < 0 || !armed() || (flags & O_ACCMODE) != O_RDWR)
        return fd;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return fd;
    Registry &all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    for (const std::shared_ptr<UartModelState> &model : all.models) {
        if (!model->deviceKnown || model->device != status.st_rdev)
            continue;
        std::lock_guard<std::mutex> modelGuard(model->lock);
        model->adopt(fd);
        if (model->lineOf(fd) != nullptr)
            all.byDescriptor[fd] = model;
        break;
    }
    return fd;
}

mode_t modeOf(int flags, va_list arguments)
{
    // O_TMPFILE includes O_DIRECTORY, so it is tested whole.
    const bool takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takesMode ? mode_t(va_arg(arguments, int)) : 0;
}

// poll and ppoll alike: the real call is made through realPoll(fds, count, timeoutUs), with
// -1 for no time-out.
template<typename RealPoll>
int modelledPoll(pollfd *fds, nfds_t count, qint64 timeoutUs, const RealPoll &realPoll)
{
    struct Watched
    {
        nfds_t index;
        std::shared_ptr<UartModelState> model;
        short wanted;
    };
    std::vector<Watched> watched;
    for (nfds_t index = 0; index < count; ++index) {
        std::shared_ptr<UartModelState> model = modelOf(fds[index].fd);
        if (model && model->roomOf(fds[index].fd) != UartModelState::Room::Unmodelled)
            watched.push_back({index, model, short(fds[index].events & writeEvents)});
    }
    if (watched.empty())
        return realPoll(fds, count, timeoutUs);

    // The pty's own POLLOUT says nothing about the modelled queue, so it is never asked for.
    std::vector<pollfd> asked(fds, fds + count);
    bool wantsRoom = false;
    for (const Watched &entry : watched) {
        asked[entry.index].events = short(asked[entry.index].events & ~writeEvents);
        wantsRoom = wantsRoom || entry.wanted != 0;
    }
    const auto anyRoom = [&watched, fds]() {
        return std::any_of(watched.begin(), watched.end(), [fds](const Watched &entry) {
            return entry.wanted != 0 &&
                   entry.model->roomOf(fds[entry.index].fd) != UartModelState::Room::Full;
        });
    };
    // Room appears without an event to wake poll, so a wait for it goes in short slices.
    const qint64 deadline = timeoutUs < 0 ? -1 : now() + timeoutUs;
    int ready = 0;
    for (;;) {
        const qint64 remaining = deadline < 0 ? -1 : std::max<qint64>(deadline - now(), 0);
        qint64 slice = remaining;
        if (wantsRoom && anyRoom())
            slice = 0;
        else if (wantsRoom)
            slice = remaining < 0 ? 1000 : std::min<qint64>(remaining, 1000);
        ready = realPoll(asked.data(), count, slice);
        if (ready != 0 || !wantsRoom || remaining == 0 || anyRoom())
            break;
    }
    if (ready < 0)
        return ready;

    for (nfds_t index = 0; index < count; ++index)
        fds[index].revents = asked[index].revents;
    for (const Watched &entry : watched) {
        pollfd &polled = fds[entry.index];
        if ((polled.revents & POLLHUP) != 0) {
            std::lock_guard<std::mutex> guard(entry.model->lock);
            if (UartLine *line = entry.model->lineOf(polled.fd))
                entry.model->hangUp(*line);
        }
        if (entry.wanted != 0 && entry.model->roomOf(polled.fd) != UartModelState::Room::Full)
            polled.revents = short(polled.revents | entry.wanted);
    }
    return int(
        std::count_if(fds, fds + count, [](const pollfd &entry) { return entry.revents != 0; }));
}

} // namespace

UartModel::UartModel(const QString &devicePath, int closingWaitMs, Sending sending)
    : state(std::make_shared<UartModelState>())
{
    state->asPty = sending == AsPty;
    struct stat status = {};
    if (::stat(devicePath.toLocal8Bit().constData(), &status) == 0 && S_ISCHR(status.st_mode)) {
        state->device = status.st_rdev;
        state->deviceKnown = true;
    }
    state->closingWaitMs = closingWaitMs;
    state->drainer = std::thread(&UartModelState::drainLoop, state.get());
    Registry &all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    all.models.push_back(state);
    liveModels.fetch_add(1);
}

UartModel::~UartModel()
{
    {
        Registry &all = registry();
        std::lock_guard<std::mutex> guard(all.lock);
        all.models.erase(std::find(all.models.begin(), all.models.end(), state));
        for (auto entry = all.byDescriptor.begin(); entry != all.byDescriptor.end();) {
            if (entry->second == state)
                entry = all.byDescriptor.erase(entry);
            else
                ++entry;
        }
        liveModels.fetch_sub(1);
    }
    {
        // Descriptors still open go on as plain ptys; their queues are dropped.
        std::lock_guard<std::mutex> guard(state->lock);
        state->retired = true;
        while (!state->lines.empty())
            state->forget(state->lines.begin()->first);
        state->work.notify_all();
    }
    state->drainer.join();
}

QVector<UartModel::Write> UartModel::writes() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->writes;
}

QVector<UartModel::Departure> UartModel::departures() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->departures;
}

int UartModel::queued() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    int total = 0;
    for (const auto &entry : state->lines)
        total += int(entry.second.queue.size());
    return total;
}

// The replacements. Each goes straight to libc unless a model is alive and the descriptor (or
// the path opened) is one of its own.
extern "C" {

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened(real::open()(path, flags, mode), flags);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened(real::open64()(path, flags, mode), flags);
}

int openat(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened(real::openat()(directory, path, flags, mode), flags);
}

int openat64(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened(real::openat64()(directory, path, flags, mode), flags);
}

ssize_t write(int fd, const void *bytes, size_t count)
{
    if (const std::shared_ptr<UartModelState> model = modelOf(fd)) {
        if (const std::optional<ssize_t> written =
                model->write(fd, static_cast<const char *>(bytes), count))
            return *written;
    }
    return real::write()(fd, bytes, count);
}

int close(int fd)
{
    if (const std::shared_ptr<UartModelState> model = modelOf(fd)) {
        {
            // As the kernel's last close of a serial port: the queue gets the closing wait.
            std::unique_lock<std::mutex> guard(model->lock);
            model->waitUntilSent(guard, fd);
            model->forget(fd);
        }
        Registry &all = registry();
        std::lock_guard<std::mutex> guard(all.lock);
        all.byDescriptor.erase(fd);
    }
    return real::close()(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (request == TIOCOUTQ || request == TIOCSERGETLSR) {
        if (const std::shared_ptr<UartModelState> model = modelOf(fd)) {
            std::lock_guard<std::mutex> guard(model->lock);
            const UartLine *line = model->lineOf(fd);
            if (line != nullptr && !line->hungUp && !model->asPty) {
                if (request == TIOCOUTQ)
                    *static_cast<int *>(argument) = int(line->queue.size());
                else
                    *static_cast<unsigned int *>(argument) =
                        line->queue.isEmpty() ? TIOCSER_TEMT : 0;
                return 0;
            }
        }
    }
    return real::ioctl()(fd, request, argument);
}

int tcsetattr(int fd, int action, const termios *settings) noexcept
{
    const std::shared_ptr<UartModelState> model = modelOf(fd);
    if (!model)
        return real::tcsetattr()(fd, action, settings);
    std::unique_lock<std::mutex> guard(model->lock);
    if (action == TCSADRAIN || action == TCSAFLUSH)
        model->waitUntilSent(guard, fd);
    const int result = real::tcsetattr()(fd, action, settings);
    UartLine *line = model->lineOf(fd);
    if (result == 0 && line != nullptr)
        line->configure(*settings);
    return result;
}

int tcflush(int fd, int queue) noexcept
{
    if (queue == TCOFLUSH || queue == TCIOFLUSH) {
        if (const std::shared_ptr<UartModelState> model = modelOf(fd)) {
            std::lock_guard<std::mutex> guard(model->lock);
            if (UartLine *line = model->lineOf(fd)) {
                line->queue.clear();
                model->progress.notify_all();
            }
        }
    }
    return real::tcflush()(fd, queue);
}

int tcdrain(int fd)
{
    if (const std::shared_ptr<UartModelState> model = modelOf(fd)) {
        std::unique_lock<std::mutex> guard(model->lock);
        model->waitUntilSent(guard, fd);
    }
    return real::tcdrain()(fd);
}

int poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    if (!armed())
        return real::poll()(fds, count, timeoutMs);
    return modelledPoll(fds, count, timeoutMs < 0 ? -1 : qint64(timeoutMs) * 1000,
                        [](pollfd *asked, nfds_t size, qint64 timeoutUs) {
                            const int ms = timeoutUs < 0 ? -1 : int((timeoutUs + 999) / 1000);
                            return real::poll()(asked, size, ms);
                        });
}

int ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask)
{
    if (!armed())
        return real::ppoll()(fds, count, timeout, mask);
    const qint64 timeoutUs =
        timeout == nullptr ? -1
                           : qint64(timeout->tv_sec) * 1000000 + (timeout->tv_nsec + 999) / 1000;
    return modelledPoll(fds, count, timeoutUs, [mask](pollfd *asked, nfds_t size, qint64 us) {
        if (us < 0)
            return real::ppoll()(asked, size, nullptr, mask);
        const timespec slice{time_t(us / 1000000), long(us % 1000000) * 1000};
        return real::ppoll()(asked, size, &slice, mask);
    });
}

} // extern "C"
