/*
 * Feeds byte chunks to a ReplyGrouper one read at a time and checks three things: the messages
 * each feed returns, the PANRET/TILTRET map it fills, and how many bytes stay in the open group.
 * The grouping test replays fixed reads, each with the messages it must complete. It changes the
 * protocol value between reads to cover groups left open across a switch. The other test feeds
 * random chunks and checks that the returned messages, joined, equal every received byte except
 * the open ones. Each row keeps one grouper, one atomic protocol and one map across all its reads,
 * so state carries from feed to feed.
 */
#include "replygrouper.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Values stored in the atomic handed to feed; the rows expect 7-byte groups under PelcoD and
// 8-byte groups under PelcoP.
constexpr int PelcoD = 0;
constexpr int PelcoP = 1;

// One readAll() worth of bytes, the protocol selected while it is grouped and the
// messages it must complete.
struct Read
{
    int protocol = PelcoD;
    QByteArray bytes;
    QStringList messages;
};

using Reads = QVector<Read>;
using ReplyMap = QMap<QString, QString>;

// The hex text may hold spaces or upper case, which QByteArray::fromHex accepts; an empty messages
// list means the read must complete no group.
Read read(int protocol, const char *hex, const QStringList &messages = {})
{
    return {protocol, QByteArray::fromHex(hex), messages};
}

// Builds the map expected after a row; the value is the fifth and sixth bytes in lower-case hex,
// so "ff 01 00 59 23 28 a5" gives "2328".
ReplyMap pan(const QString &value)
{
    return {{QStringLiteral("PANRET"), value}};
}

ReplyMap tilt(const QString &value)
{
    return {{QStringLiteral("TILTRET"), value}};
}

ReplyMap panTilt(const QString &panValue, const QString &tiltValue)
{
    return {{QStringLiteral("PANRET"), panValue}, {QStringLiteral("TILTRET"), tiltValue}};
}

} // namespace

// Lets Reads be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(Reads)

class TestReplyGrouper : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data();
    void grouping();
    void messagesAccountForEveryByte_data();
    void messagesAccountForEveryByte();
};

void TestReplyGrouper::grouping_data()
{
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<ReplyMap>("replies");
    QTest::addColumn<int>("openBytes");

    // An empty chunk completes nothing and leaves nothing open.
    QTest::newRow("empty read") << Reads{read(PelcoD, "")} << ReplyMap() << 0;
    QTest::newRow("D pan reply split 3+4")
        << Reads{read(PelcoD, "ff 01 00"), read(PelcoD, "59 23 28 a5", {"ff 01 00 59 23 28 a5 "})}
        << pan("2328") << 0;
    QTest::newRow("two D pan replies in one read")
        << Reads{read(PelcoD, "ff 01 00 59 23 28 a5 ff 01 00 59 46 50 f1",
                      {"ff 01 00 59 23 28 a5 ", "ff 01 00 59 46 50 f1 "})}
        << pan("4650") << 0;
    // Ten bytes complete one 7-byte group and leave three open; four more make the second group
    // seven long, and its tilt "1194" joins the earlier pan.
    QTest::newRow("ten bytes in one read, rest completed later")
        << Reads{read(PelcoD, "ff 01 00 59 23 28 a5 ff 01 00", {"ff 01 00 59 23 28 a5 "}),
                 read(PelcoD, "5b 11 94 01", {"ff 01 00 5b 11 94 01 "})}
        << panTilt("2328", "1194") << 0;
    QTest::newRow("P pan reply") << Reads{read(PelcoP, "a0 00 00 59 23 28 af 5d",
                                               {"a0 00 00 59 23 28 af 5d "})}
                                 << pan("2328") << 0;
    QTest::newRow("tilt under D and P, value in lower case")
        << Reads{read(PelcoD, "ff 01 00 5b ab cd 75", {"ff 01 00 5b ab cd 75 "}),
                 read(PelcoP, "a0 00 00 5B 11 94 af 0b", {"a0 00 00 5b 11 94 af 0b "})}
        << tilt("1194") << 0;
    // Fourth bytes 0x5a, 0x69 and 0x49 still form 7-byte groups but leave the map empty.
    QTest::newRow("other fourth bytes decode nothing")
        << Reads{read(PelcoD, "ff 01 00 5a 23 28 a5 ff 01 00 69 23 28 a5 ff 01 00 49 23 28 a5",
                      {"ff 01 00 5a 23 28 a5 ", "ff 01 00 69 23 28 a5 ", "ff 01 00 49 23 28 a5 "})}
        << ReplyMap() << 0;
    QTest::newRow("wrong checksum and other address still decoded")
        << Reads{read(PelcoD, "ff 07 00 59 12 34 00", {"ff 07 00 59 12 34 00 "})} << pan("1234")
        << 0;

    // A byte from 0x80 to 0x87 at the start of a group is a one-byte message.
    QTest::newRow("every status byte alone")
        << Reads{read(PelcoD, "80 81 82 83 84 85 86 87",
                      {"80 ", "81 ", "82 ", "83 ", "84 ", "85 ", "86 ", "87 "})}
        << ReplyMap() << 0;
    // Inside a group the same byte is data and ends up in the decoded value "8200".
    QTest::newRow("0x82 as fifth byte is ordinary")
        << Reads{read(PelcoD, "ff 01 00 59 82 00 dc", {"ff 01 00 59 82 00 dc "})} << pan("8200")
        << 0;
    // 0x01 starts a group, so the later 0x80 is its fourth byte, not a status byte, and the group
    // waits for 04 05 06 to reach seven.
    QTest::newRow("three stray bytes then 0x80")
        << Reads{read(PelcoD, "01 02 03 80"), read(PelcoD, "04 05 06", {"01 02 03 80 04 05 06 "})}
        << ReplyMap() << 0;
    QTest::newRow("0x7f opens a D group")
        << Reads{read(PelcoD, "7f 01 02 03 04 05 06", {"7f 01 02 03 04 05 06 "})} << ReplyMap()
        << 0;
    QTest::newRow("0x88 opens a P group") << Reads{read(PelcoP, "88 01 02 03 04 05 06"),
                                                   read(PelcoP, "07", {"88 01 02 03 04 05 06 07 "})}
                                          << ReplyMap() << 0;
    QTest::newRow("0xff opens a P group")
        << Reads{read(PelcoP, "ff 01 00 59 23 28 af 00", {"ff 01 00 59 23 28 af 00 "})}
        << pan("2328") << 0;
    // One leading 0x00 makes each later group start a byte early, so no group has 0x59 fourth and
    // the map stays empty; f1 carries into the third group.
    QTest::newRow("a stray byte shifts every later group")
        << Reads{read(PelcoD, "00 ff 01 00 59 23 28 a5 ff 01 00 59 46 50 f1",
                      {"00 ff 01 00 59 23 28 ", "a5 ff 01 00 59 46 50 "}),
                 read(PelcoD, "ff 01 00 59 23 28", {"f1 ff 01 00 59 23 28 "})}
        << ReplyMap() << 0;

    // Under P a group is eight bytes, so these seven stay open until a0 arrives, and the pan is
    // still decoded from the 8-byte group.
    QTest::newRow("P holds a 7-byte D reply until the next byte")
        << Reads{read(PelcoP, "ff 01 00 59 23 28 a5"),
                 read(PelcoP, "a0", {"ff 01 00 59 23 28 a5 a0 "})}
        << pan("2328") << 0;
    // Seven bytes open under P plus "ff 01" under D make nine; at nine the next 0xff ends the
    // group and the D groups after it line up again.
    QTest::newRow("P to D with 7 open: 0xff ends the 9+ byte group, then in step")
        << Reads{read(PelcoP, "ff 01 00 59 23 28 a5"), read(PelcoD, "ff 01"),
                 read(PelcoD, "ff 01 00 5b 11 94 01 ff 01 00 59 46 50 f1",
                      {"ff 01 00 59 23 28 a5 ff 01 ", "ff 01 00 5b 11 94 01 ",
                       "ff 01 00 59 46 50 f1 "})}
        << panTilt("4650", "1194") << 0;
    // Seven open under P, then 08 makes eight and 0xff at eight joins, giving nine; the next 0xff
    // ends that group and opens one holding ff 01 02, hence three open bytes.
    QTest::newRow("0xff at eight bytes joins, at nine it ends")
        << Reads{read(PelcoP, "01 02 03 04 05 06 07"),
                 read(PelcoD, "08 ff ff 01 02", {"01 02 03 04 05 06 07 08 ff "})}
        << ReplyMap() << 3;
    // Once past eight bytes, no length ends the group: eighteen bytes pass under D until the next
    // 0xff.
    QTest::newRow("overlong group under D ends only at 0xff")
        << Reads{read(PelcoP, "ff 01 00 59 23 28 a5"),
                 read(PelcoD, "00 00 00 00 00 00 00 00 00 00 a0"),
                 read(PelcoD, "ff 01 00 59 23 28 a5",
                      {"ff 01 00 59 23 28 a5 00 00 00 00 00 00 00 00 00 00 a0 ",
                       "ff 01 00 59 23 28 a5 "})}
        << pan("2328") << 0;
    // The overlong group begins like a pan reply yet the map stays empty, so it is not decoded;
    // the group after the 0xff has 00 as its fourth byte.
    QTest::newRow("overlong group under P ends only at 0xff")
        << Reads{read(PelcoP, "ff 01 00 59 23 28 a5"), read(PelcoD, "00 00 00 00"),
                 read(PelcoP, "55 a0 ff a0 00 00 5b 11 94 af",
                      {"ff 01 00 59 23 28 a5 00 00 00 00 55 a0 ", "ff a0 00 00 5b 11 94 af "})}
        << ReplyMap() << 0;
    // The map persists across feeds: a status byte leaves it as is, and a later pan replaces
    // "2328" with "4650" while tilt stays.
    QTest::newRow("map carried on and overwritten")
        << Reads{read(PelcoD, "ff 01 00 59 23 28 a5", {"ff 01 00 59 23 28 a5 "}),
                 read(PelcoD, "ff 01 00 5b 11 94 01", {"ff 01 00 5b 11 94 01 "}),
                 read(PelcoD, "84", {"84 "}),
                 read(PelcoD, "ff 01 00 59 46 50 f1", {"ff 01 00 59 46 50 f1 "})}
        << panTilt("4650", "1194") << 0;
}

void TestReplyGrouper::grouping()
{
    QFETCH(Reads, reads);
    QFETCH(ReplyMap, replies);
    QFETCH(int, openBytes);

    ReplyGrouper grouper;
    // Storing before each feed sets the protocol that read is grouped under.
    std::atomic<int> protocol{PelcoD};
    ReplyMap map;
    for (int i = 0; i < reads.size(); ++i) {
        protocol.store(reads[i].protocol);
        // Messages must match per read, so a group is reported in the feed that completes it, not
        // earlier or later.
        QCOMPARE(grouper.feed(reads[i].bytes, protocol, map), reads[i].messages);
    }
    QCOMPARE(map, replies);
    // Bytes received but not yet in any returned message.
    QCOMPARE(grouper.openByteCount(), openBytes);
}

void TestReplyGrouper::messagesAccountForEveryByte_data()
{
    QTest::addColumn<QVector<int>>("protocols"); // one entry per read, cycled
    QTest::addColumn<quint32>("seed");

    QTest::newRow("PELCO-D") << QVector<int>{PelcoD} << 1u;
    QTest::newRow("PELCO-P") << QVector<int>{PelcoP} << 2u;
    QTest::newRow("switching every read") << QVector<int>{PelcoP, PelcoD, PelcoD, PelcoP} << 3u;
}

// Whatever arrives, the messages plus the open group are the received bytes in order,
// each message written as "xx " per byte.
void TestReplyGrouper::messagesAccountForEveryByte()
{
    QFETCH(QVector<int>, protocols);
    QFETCH(quint32, seed);

    // A fixed seed per row makes every run feed the same chunks.
    QRandomGenerator random(seed);
    ReplyGrouper grouper;
    std::atomic<int> protocol{PelcoD};
    ReplyMap map;
    QByteArray received;
    QString grouped;
    const QRegularExpression spacedBytes(QStringLiteral("^([0-9a-f]{2} )+$"));

    for (int i = 0; i < 400; ++i) {
        // Chunks of 1 to 23 bytes, so groups often span reads.
        QByteArray chunk(random.bounded(1, 24), '\0');
        for (char &c : chunk) {
            // Bias towards 0xFF and status bytes so that every rule is exercised.
            const int pick = random.bounded(8);
            // 0xFF with chance 1/8, a status byte 0x80..0x87 with 1/8, otherwise any value.
            c = char(pick == 0 ? 0xFF : pick == 1 ? 0x80 + random.bounded(8) : random.bounded(256));
        }
        received += chunk;
        // The protocol cycles per read; in the last row it changes between most reads.
        protocol.store(protocols[i % protocols.size()]);
        for (const QString &message : grouper.feed(chunk, protocol, map)) {
            // Every message is one or more lower-case "xx " pairs.
            QVERIFY2(spacedBytes.match(message).hasMatch(), qPrintable(message));
            grouped += message;
        }
    }

    const int open = grouper.openByteCount();
    QVERIFY(open >= 0);
    // Each byte takes three characters, so the joined length is fixed by the bytes that are no
    // longer open.
    QCOMPARE(grouped.size(), 3 * (received.size() - open));
    // With spaces removed, the joined messages must be the hex of the received bytes up to the
    // open group, so no byte is lost, repeated or reordered.
    QCOMPARE(QString(grouped).remove(QLatin1Char(' ')),
             QString::fromLatin1(received.left(received.size() - open).toHex()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Every decoded value is exactly four lower-case hex digits.
        QVERIFY(it.value().contains(QRegularExpression(QStringLiteral("^[0-9a-f]{4}$"))));
    }
}

QTEST_GUILESS_MAIN(TestReplyGrouper)
#include "tst_replygrouper.moc"
