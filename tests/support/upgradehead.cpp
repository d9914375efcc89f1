/*
 * Plays the head's side of the upgrade dialogue from the bytes a FakeHead reads. The responder set
 * up in the constructor stamps each piece with the wall clock, takes the State's mutex and hands
 * the piece to feed, whose return value is what the head sends back. feed sorts bytes into connect
 * requests, frame bytes and other bytes. A complete frame goes to handleFrame, which records it,
 * takes its first fault from checkFrame, picks the answer and lets apply move the expected offset,
 * the gathered image and the end flag. Setters and readers take the same mutex.
 */
#include "upgradehead.h"

#include "fakehead.h"
#include "processstats.h"

#include <QMap>
#include <QRandomGenerator>

#include <algorithm>
#include <mutex>

namespace {
// One lead byte, one flag, four address bytes, two length bytes, 4096 data bytes and three
// checksum bytes: 1 + 1 + 4 + 2 + 4096 + 3 = 4107, with the data starting at index 8.
constexpr int FrameSize = 4107;
constexpr int DataStart = 8;
constexpr int DataSize = 4096;
constexpr qint64 BaseAddress = 0x20000;
constexpr char LeadByte = 0x73;
constexpr char Question = 0x3F;

quint8 byteAt(const QByteArray &bytes, int index)
{
    return static_cast<quint8>(bytes.at(index));
}

bool isEnd(int status)
{
    return status == UpgradeHead::Succeeded || status == UpgradeHead::Failed ||
           status == UpgradeHead::TimedOut;
}

bool isRepeat(int status)
{
    return status == UpgradeHead::Repeat || status == UpgradeHead::RepeatToo;
}
} // namespace

QByteArray UpgradeHead::Chunk::data() const
{
    return frame.mid(DataStart, DataSize);
}

struct UpgradeHead::State
{
    mutable std::mutex lock;

    // Settings.
    qint64 imageSize = -1;
    bool silent = false;
    QMap<int, QVector<quint8>> repeatRequests; // chunk number -> statuses still to give
    quint8 finalStatus = Succeeded;
    int connectReply = Connected;

    // Framing.
    bool inFrame = false;
    QByteArray frame;
    qint64 frameBegunAt = 0;
    bool questionPending = false;
    QByteArray other;
    int connects = 0;

    // Transfer.
    QVector<Chunk> received;
    qint64 expectedOffset = 0; // -1 when not known
    QByteArray gathered;
    int repeats = 0;
    bool ended = false;

    QByteArray feed(const QByteArray &piece, qint64 readAt);
    void takeOther(char byte);
    int handleFrame(qint64 readAt);
    QString checkFrame(const Chunk &chunk) const;
    void apply(Chunk &chunk, int status);
};

// Every byte of one piece gets the piece's read time, so a frame split over several reads takes
// its first-byte time from the piece holding its lead byte and its last-byte time from the piece
// that completed it.
QByteArray UpgradeHead::State::feed(const QByteArray &piece, qint64 readAt)
{
    QByteArray answers;
    for (char byte : piece) {
        if (inFrame) {
            frame.append(byte);
            if (frame.size() == FrameSize) {
                inFrame = false;
                const int answer = handleFrame(readAt);
                if (answer >= 0)
                    answers.append(char(answer));
            }
            continue;
        }
        // A 0x3F still waiting alone before a lead byte or any other byte was no connect request,
        // so it goes to the other bytes first and their order is kept.
        if (byte == LeadByte) {
            if (questionPending)
                takeOther(Question);
            inFrame = true;
            frame = QByteArray(1, byte);
            frameBegunAt = readAt;
        } else if (byte == Question) {
            if (!questionPending) {
                questionPending = true;
                continue;
            }
            questionPending = false;
            ++connects;
            // A connect reply of -1 still counts the request but sends nothing.
            if (connectReply >= 0)
                answers.append(char(connectReply));
        } else {
            if (questionPending)
                takeOther(Question);
            takeOther(byte);
        }
    }
    return answers;
}

void UpgradeHead::State::takeOther(char byte)
{
    questionPending = false;
    other.append(byte);
}

int UpgradeHead::State::handleFrame(qint64 readAt)
{
    Chunk chunk;
    chunk.frame = frame;
    chunk.firstByteAt = frameBegunAt;
    chunk.lastByteAt = readAt;
    // Big-endian address in bytes 2 to 5: 00 02 10 00 is 0x21000, offset 0x1000 = 4096, chunk
    // number 1.
    const quint32 address = quint32(byteAt(frame, 2)) << 24 | quint32(byteAt(frame, 3)) << 16 |
                            quint32(byteAt(frame, 4)) << 8 | quint32(byteAt(frame, 5));
    chunk.offset = qint64(address) - BaseAddress;
    chunk.last = byteAt(frame, 1) == 0x01;

    if (chunk.offset == 0) {
        // A new start: whatever came before belongs to an abandoned transfer.
        expectedOffset = 0;
        gathered.clear();
        ended = false;
    }
    // Checked after the reset, so a restart at offset 0 passes the address check whatever offset
    // was expected before.
    chunk.fault = checkFrame(chunk);

    int answer = -1;
    if (!silent) {
        const int number = int(chunk.offset / DataSize);
        QVector<quint8> &requests = repeatRequests[number];
        // Unless silent, a faulty frame is answered 0x81 and leaves its chunk's repeat requests
        // untouched; only a fault-free frame on a 4096-byte boundary uses one up.
        if (!chunk.fault.isEmpty()) {
            answer = Repeat;
        } else if (chunk.offset % DataSize == 0 && !requests.isEmpty()) {
            answer = requests.takeFirst();
        } else {
            answer = chunk.last ? int(finalStatus) : int(Next);
        }
    }
    // Stored before apply, so the answer is written into the recorded copy.
    received.append(chunk);
    if (answer >= 0)
        apply(received.last(), answer);
    return answer;
}

QString UpgradeHead::State::checkFrame(const Chunk &chunk) const
{
    const quint8 flag = byteAt(frame, 1);
    if (flag > 0x01)
        return QStringLiteral("flag");
    // With an image of 10000 bytes, the chunk at 8192 must be last (8192 + 4096 = 12288 ≥ 10000)
    // and the one at 4096 must not (8192 < 10000).
    if (imageSize >= 0 && chunk.last != (chunk.offset + DataSize >= imageSize))
        return QStringLiteral("flag");
    if (chunk.offset < 0 || (!silent && expectedOffset >= 0 && chunk.offset != expectedOffset))
        return QStringLiteral("address");
    if (byteAt(frame, 6) != 0x10 || byteAt(frame, 7) != 0x00)
        return QStringLiteral("length");
    quint32 sum = 0;
    // Sums indices 1 to 4103, flag through data, leaving out the lead byte and the checksum; at
    // most 4103 × 255 = 1046265, so the 24-bit mask below never cuts it.
    for (int i = 1; i < FrameSize - 3; ++i)
        sum += byteAt(frame, i);
    const quint32 checksum = quint32(byteAt(frame, FrameSize - 3)) << 16 |
                             quint32(byteAt(frame, FrameSize - 2)) << 8 |
                             quint32(byteAt(frame, FrameSize - 1));
    if (checksum != (sum & 0xFFFFFF))
        return QStringLiteral("checksum");
    return {};
}

void UpgradeHead::State::apply(Chunk &chunk, int status)
{
    chunk.answer = status;
    if (isRepeat(status)) {
        ++repeats;
        expectedOffset = chunk.fault.isEmpty() ? chunk.offset : expectedOffset;
        return;
    }
    if (status != Next && !isEnd(status))
        return;
    // Only 0x82 and 0x84 store data; 0x86 and 0x87 end the transfer without it, and other statuses
    // are only recorded.
    if (chunk.fault.isEmpty() && (status == Next || status == Succeeded)) {
        const qint64 end = chunk.offset + DataSize;
        // Grows the image with 0xFF up to the chunk's end first: a first accepted chunk at 8192
        // makes 12288 bytes, then its data replaces bytes 8192 to 12287.
        if (gathered.size() < end)
            gathered.append(QByteArray(int(end - gathered.size()), char(0xFF)));
        gathered.replace(int(chunk.offset), DataSize, chunk.data());
        // With a known size of 10000, the chunk at 8192 leaves 10000 expected rather than 12288;
        // with no size known, a last chunk sets -1, which checkFrame takes as no expectation.
        if (imageSize >= 0)
            expectedOffset = std::min(end, imageSize);
        else
            expectedOffset = chunk.last ? -1 : end;
    }
    // The gathered image is kept after an end so image() can still read it; only a new frame at
    // offset 0 clears it.
    if (isEnd(status)) {
        ended = true;
        expectedOffset = 0;
    }
}

UpgradeHead::UpgradeHead(FakeHead &head)
    : head(head)
    , state(std::make_shared<State>())
{
    // The lambda holds its own shared pointer to State, so the State stays alive while the lambda
    // exists, even after this object is gone.
    std::shared_ptr<State> shared = state;
    head.setResponder([shared](const QByteArray &piece) {
        // Before the lock, which a test reading the chunks may hold for a moment.
        const qint64 readAt = ProcessStats::wallMicroseconds();
        std::lock_guard<std::mutex> guard(shared->lock);
        return shared->feed(piece, readAt);
    });
}

UpgradeHead::~UpgradeHead()
{
    head.setResponder(nullptr);
}

void UpgradeHead::setImageSize(qint64 size)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->imageSize = size;
}

void UpgradeHead::setSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->silent = silent;
}

void UpgradeHead::askRepeat(int chunkNumber, quint8 status)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->repeatRequests[chunkNumber].append(status);
}

void UpgradeHead::setFinalStatus(quint8 status)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->finalStatus = status;
}

void UpgradeHead::setConnectReply(int status)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->connectReply = status;
}

// Counts under the lock but releases it before sending, so the responder in the reader thread is
// not kept waiting; the expected offset and the image are left alone.
bool UpgradeHead::sendStatuses(const QByteArray &statuses)
{
    {
        std::lock_guard<std::mutex> guard(state->lock);
        for (char status : statuses) {
            // The cast matters: where char is signed, 0x81 passed as char would become -127 and
            // match no status.
            if (isRepeat(quint8(status)))
                ++state->repeats;
            else if (isEnd(quint8(status)))
                state->ended = true;
        }
    }
    return head.send(statuses);
}

QVector<UpgradeHead::Chunk> UpgradeHead::chunks() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->received;
}

int UpgradeHead::chunkCount() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->received.size();
}

int UpgradeHead::repeatCount() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->repeats;
}

QStringList UpgradeHead::faults() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    QStringList list;
    for (int i = 0; i < state->received.size(); ++i) {
        const Chunk &chunk = state->received.at(i);
        if (!chunk.fault.isEmpty())
            list.append(QStringLiteral("chunk %1 at offset %2: %3")
                            .arg(i)
                            .arg(chunk.offset)
                            .arg(chunk.fault));
    }
    return list;
}

QByteArray UpgradeHead::image() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    // Cuts off the 0xFF fill of the last chunk; with no size known the result is a whole number of
    // 4096-byte chunks.
    if (state->imageSize >= 0)
        return state->gathered.left(int(state->imageSize));
    return state->gathered;
}

bool UpgradeHead::finished() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->ended;
}

int UpgradeHead::connectCount() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->connects;
}

QByteArray UpgradeHead::otherBytes() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->other;
}

bool UpgradeHead::waitForChunks(int count, int timeoutMs) const
{
    return head.waitUntil([this, count](const QByteArray &) { return chunkCount() >= count; },
                          timeoutMs);
}

QByteArray randomImage(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QByteArray chunkDataField(const QByteArray &image, qint64 offset)
{
    // For an image of 10000 bytes and offset 8192, 1808 image bytes are followed by 2288 bytes of
    // 0xFF.
    QByteArray data = image.mid(int(offset), 4096);
    return data + QByteArray(4096 - data.size(), char(0xFF));
}
