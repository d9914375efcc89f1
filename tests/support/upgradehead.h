#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class FakeHead;

// The head's side of the firmware-upgrade dialogue, played on a FakeHead (which it takes over
// as that head's responder for its own lifetime).
//
// Framing. Between frames, the lead byte 0x73 opens a chunk frame, which then runs 4107
// bytes whatever they hold. Two 0x3F in a row are the connect request, answered with the
// connect reply (0x80 unless changed). Every other byte between frames, a command frame such
// as the prepare frame included, is kept in otherBytes() and otherwise ignored; a command
// frame that holds 0x73 or 0x3F 0x3F would be misread, so a test that mixes commands with an
// upgrade keeps those bytes out of its commands (address 0x73 in particular).
//
// A frame whose lead byte is not 0x73 is never taken for one: its bytes land in otherBytes(),
// so a transfer test that finds otherBytes() free of them has had every lead byte right.
//
// Checks, field by field, on each frame; the first that fails is recorded as its fault:
//   flag 0x00 or 0x01, and 0x01 exactly for the chunk that reaches the end of the image once
//   the image size is known (setImageSize); address 0x20000 plus the expected offset;
//   length 0x10 0x00; checksum, the 24-bit sum of offsets 1 to 4103.
// The expected offset starts at 0. A chunk that is accepted moves it on by 4096 (to the image
// size at most, when that is known; after a last-flagged chunk of unknown size it is not
// checked); a repeat request keeps it; an end status takes it back to 0. A frame addressed
// to offset 0 always begins the transfer afresh, as a new start at the console does: the
// image gathered so far is dropped.
//
// Answers. Each frame is answered at once with one status byte, in this order of choice:
// 0x81 for a frame with a fault; the status of a repeat request queued for that chunk
// (askRepeat); the final status (0x84 unless changed) for a last-flagged chunk; else 0x82.
// A silent head answers nothing and leaves the answers to the test (sendStatuses); as it
// cannot know which frame those answer, it skips the address check and gathers no image.
//
// Results. A chunk answered 0x82 or 0x84 is accepted: its 4096 data bytes are stored at its
// offset in image(). chunks() keeps every frame as it arrived, with the times the head read
// its first and last bytes.
//
// Threads: the answers run in the FakeHead's reader thread; every member function may be
// called from any thread. The state is shared with the responder, so the head may be
// destroyed while a frame is being handled.
//
// The link writes one debug line per chunk byte; a test sending many chunks can mute them
// with the logging rule "kestrova.upgrade.bytes.debug=false".
//
// Typical use:
//   FakeHead head;
//   UpgradeHead upgrade(head);
//   upgrade.setImageSize(image.size());
//   upgrade.askRepeat(3); // chunk 3 goes twice
//   ... open the port on head.deviceName() and start the transfer ...
//   QTRY_VERIFY_WITH_TIMEOUT(upgrade.finished(), 60000);
//   QCOMPARE(upgrade.faults(), QStringList());
//   QVERIFY(upgrade.image() == image);
class UpgradeHead
{
public:
    enum Status : quint8 {
        Connected = 0x80,
        Repeat = 0x81,
        Next = 0x82,
        RepeatToo = 0x83,
        Succeeded = 0x84,
        Failed = 0x86,
        TimedOut = 0x87,
    };

    // One frame as it arrived.
    struct Chunk
    {
        QByteArray frame;  // all 4107 bytes
        qint64 offset = 0; // the address field minus 0x20000
        bool last = false; // flag byte 0x01
        QString fault;     // the first field that failed its check; empty when all passed
        int answer = -1;   // the status byte the head sent back; -1 from a silent head
        // When the head read the frame's first and last bytes (ProcessStats::wallMicroseconds).
        qint64 firstByteAt = 0;
        qint64 lastByteAt = 0;

        QByteArray data() const;
    };

    explicit UpgradeHead(FakeHead &head);
    ~UpgradeHead();
    UpgradeHead(const UpgradeHead &) = delete;
    UpgradeHead &operator=(const UpgradeHead &) = delete;

    // The image's size in bytes, for the flag check and for image(); unknown (-1) at first.
    void setImageSize(qint64 size);
    void setSilent(bool silent);
    // Asks for chunk number chunkNumber (image offset / 4096) again, once, with status (0x81 or
    // 0x83) instead of accepting it. Calls add up: two calls for one chunk ask twice.
    void askRepeat(int chunkNumber, quint8 status = Repeat);
    // The answer to a last-flagged chunk: 0x84, 0x86 or 0x87. (0x82 would have the link send
    // fill chunks, each flagged last and so answered 0x82 again, without end.)
    void setFinalStatus(quint8 status);
    // The answer to the connect request; -1 for none.
    void setConnectReply(int status);

    // Sends status bytes to the port in one write, so that the link reads them together;
    // counted in repeatCount() and finished() like automatic answers.
    bool sendStatuses(const QByteArray &statuses);

    QVector<Chunk> chunks() const;
    int chunkCount() const;
    // Repeat requests sent (0x81 and 0x83, automatic or by sendStatuses, faults included).
    int repeatCount() const;
    // "chunk N at offset O: field" for every frame with a fault.
    QStringList faults() const;
    // The accepted data of the current transfer, cut to the image size when that is known;
    // gaps and the fill of the last chunk read 0xFF.
    QByteArray image() const;
    // True once an end status (0x84, 0x86, 0x87) has gone out; a new transfer clears it.
    bool finished() const;
    int connectCount() const;
    QByteArray otherBytes() const;

    // Waits, with the calling thread's events running, until count frames have arrived.
    bool waitForChunks(int count, int timeoutMs = 30000) const;

private:
    struct State;

    FakeHead &head;
    std::shared_ptr<State> state;
};

// A reproducible image of random bytes for upgrade tests.
QByteArray randomImage(int size, quint32 seed);
// The data field a chunk at offset must carry: the image bytes from there, then 0xFF.
QByteArray chunkDataField(const QByteArray &image, qint64 offset);
