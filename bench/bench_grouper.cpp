// Receive grouping alone: how many bytes per second ReplyGrouper::feed turns into messages,
// against what a 115200-baud line can deliver (11,520 bytes/s with 10 bits per byte).
#include "replygrouper.h"
#include "replystreamer.h"

#include <QRandomGenerator>

#include <chrono>
#include <cstdio>

namespace {

constexpr double LineBytesPerSecond = 11520.0;
constexpr double Target = 1000.0;

// A PELCO-P position reply: A0 address 00 59|5B value(2) AF checksum.
QByteArray pelcoPReply(qint64 index)
{
    QByteArray frame = ReplyStreamer::positionReply(index);
    QByteArray p(8, '\0');
    p[0] = char(0xA0);
    p[1] = char(0x00);
    p[2] = char(0x00);
    p[3] = frame[3];
    p[4] = frame[4];
    p[5] = frame[5];
    p[6] = char(0xAF);
    char sum = 0;
    for (int at = 0; at < 7; ++at)
        sum = char(sum ^ p[at]);
    p[7] = sum;
    return p;
}

struct Stream
{
    const char *name;
    int protocol;
    QByteArray bytes;
    int pieceSize; // bytes per feed, as one read of the port would hand them over
};

// Feeds the stream piece by piece, over and over, for about half a second.
double bytesPerSecond(const Stream &stream)
{
    ReplyGrouper grouper;
    QMap<QString, QString> replies;
    const std::atomic<int> protocol{stream.protocol};
    QVector<QByteArray> pieces;
    for (int at = 0; at < stream.bytes.size(); at += stream.pieceSize)
        pieces.append(stream.bytes.mid(at, stream.pieceSize));

    using Clock = std::chrono::steady_clock;
    qint64 fed = 0;
    qint64 messages = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration elapsed{};
    do {
        for (const QByteArray &piece : qAsConst(pieces)) {
            messages += grouper.feed(piece, protocol, replies).size();
            fed += piece.size();
        }
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(500));
    if (messages == 0)
        std::printf("  (no messages: stream %s is wrong)\n", stream.name);
    return double(fed) / std::chrono::duration<double>(elapsed).count();
}

} // namespace

int main()
{
    QByteArray pelcoD;
    QByteArray pelcoP;
    for (qint64 index = 0; index < 2000; ++index) {
        pelcoD.append(ReplyStreamer::positionReply(index));
        pelcoP.append(pelcoPReply(index));
    }
    // An upgrade: chunk taken, now and then a repeat request.
    QByteArray statuses;
    for (int index = 0; index < 2000; ++index)
        statuses.append(char(index % 20 == 19 ? 0x81 : 0x82));
    // Position replies with status bytes between them, as during a connect.
    QByteArray mixed;
    for (qint64 index = 0; index < 2000; ++index) {
        mixed.append(ReplyStreamer::positionReply(index));
        if (index % 3 == 0)
            mixed.append(char(0x80 + index % 8));
    }
    QByteArray noise(70000, Qt::Uninitialized);
    QRandomGenerator generator(11);
    for (char &byte : noise)
        byte = char(generator.bounded(256));

    const Stream streams[] = {
        {"PELCO-D replies, one per read", 0, pelcoD, 7},
        {"PELCO-D replies, 64-byte reads", 0, pelcoD, 64},
        {"PELCO-P replies, one per read", 1, pelcoP, 8},
        {"status bytes, one per read", 0, statuses, 1},
        {"replies and status bytes, 32-byte reads", 0, mixed, 32},
        {"random noise, 4096-byte reads", 0, noise, 4096},
    };
    bool pass = true;
    for (const Stream &stream : streams) {
        const double rate = bytesPerSecond(stream);
        const double ratio = rate / LineBytesPerSecond;
        const bool ok = ratio >= Target;
        pass = pass && ok;
        std::printf("grouping %-42s %12.0f bytes/s  ratio %8.0f (>= %.0f)  %s\n", stream.name, rate,
                    ratio, Target, ok ? "PASS" : "FAIL");
    }
    return pass ? 0 : 1;
}
