/*
 * Checks buildChunkFrame against fixed frames: each row gives a byte offset, a data slice and a
 * last flag, and expects a 4107-byte frame made of an 8-byte header, the first 4096 data bytes
 * padded with 0xFF, and a 3-byte checksum. In every row, header bytes 2 to 5 hold the offset's low
 * 32 bits plus 0x20000, big-endian, and byte 1 is 01 only when last is set. The expected checksums
 * equal the sum of all bytes after the first; for example, the empty image gives 01+02+10 plus
 * 4096×FF = 0x0FF013.
 */
#include "chunkframe.h"

#include <QtTest>

#include <limits>

namespace {

// fromHex skips the spaces between pairs, so rows can be written as spaced hex.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

class TestChunkFrame : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void maximalSumFitsIn24Bits();
};

void TestChunkFrame::layout_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("last");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("carried"); // data bytes that reach the frame
    QTest::addColumn<QByteArray>("checksum");

    const QByteArray zeros(10000, '\0');
    QTest::newRow("10000 zeros, chunk 1")
        << qint64(0) << zeros.mid(0, 4096) << false << bytes("73 00 00 02 00 00 10 00") << 4096
        << bytes("00 00 12");
    QTest::newRow("10000 zeros, chunk 2")
        << qint64(4096) << zeros.mid(4096, 4096) << false << bytes("73 00 00 02 10 00 10 00")
        << 4096 << bytes("00 00 22");
    QTest::newRow("10000 zeros, chunk 3 (1808 bytes, last)")
        << qint64(8192) << zeros.mid(8192) << true << bytes("73 01 00 02 20 00 10 00") << 1808
        << bytes("08 e7 43");
    QTest::newRow("10000 zeros, chunk after the last")
        << qint64(10000) << QByteArray() << true << bytes("73 01 00 02 27 10 10 00") << 0
        << bytes("0f f0 4a");
    QTest::newRow("empty image") << qint64(0) << QByteArray() << true
                                 << bytes("73 01 00 02 00 00 10 00") << 0 << bytes("0f f0 13");
    QTest::newRow("abc") << qint64(0) << QByteArray("abc") << true
                         << bytes("73 01 00 02 00 00 10 00") << 3 << bytes("0f ee 3c");
    QTest::newRow("8192 bytes, second chunk full and last")
        << qint64(4096) << QByteArray(4096, 0x5a) << true << bytes("73 01 00 02 10 00 10 00")
        << 4096 << bytes("05 a0 23");
    // Only the first 4096 bytes count: the 904 trailing 0x11 bytes change neither the frame nor
    // its checksum, which matches the all-zero first chunk.
    QTest::newRow("surplus data dropped")
        << qint64(0) << QByteArray(4096, '\0') + QByteArray(904, 0x11) << false
        << bytes("73 00 00 02 00 00 10 00") << 4096 << bytes("00 00 12");
    QTest::newRow("address keeps the low 32 bits")
        << Q_INT64_C(0x100000000) << QByteArray() << true << bytes("73 01 00 02 00 00 10 00") << 0
        << bytes("0f f0 13");
    // The offset's low 32 bits are 0xFFFFFFFF, and adding 0x20000 wraps them to 0x0001FFFF.
    QTest::newRow("largest offset wraps in 32 bits")
        << std::numeric_limits<qint64>::max() << QByteArray() << true
        << bytes("73 01 00 01 ff ff 10 00") << 0 << bytes("0f f2 10");
}

void TestChunkFrame::layout()
{
    QFETCH(qint64, offset);
    QFETCH(QByteArray, data);
    QFETCH(bool, last);
    QFETCH(QByteArray, header);
    QFETCH(int, carried);
    QFETCH(QByteArray, checksum);

    // The expected frame is assembled from the row's parts, so a mistyped row fails the size check
    // below instead of passing as a frame.
    const QByteArray expected = header + data.left(carried) +
                                QByteArray(ChunkFrame::DataSize - carried, char(0xFF)) + checksum;
    QCOMPARE(expected.size(), 4107);

    const QByteArray frame = buildChunkFrame(offset, data, last);
    QCOMPARE(frame.size(), 4107);
    // Header and checksum are compared as spaced hex first, so a failure prints the differing
    // bytes readably; the full comparison then covers data and padding.
    QCOMPARE(frame.left(8).toHex(' '), header.toHex(' '));
    QCOMPARE(frame.right(3).toHex(' '), checksum.toHex(' '));
    QCOMPARE(frame, expected);
}

void TestChunkFrame::maximalSumFitsIn24Bits()
{
    // Address and data at their largest: the biggest sum a frame can have.
    const QByteArray frame =
        buildChunkFrame(Q_INT64_C(0xFFFFFFFF) - 0x20000, QByteArray(4096, char(0xFF)), true);
    // Header bytes after the first add up to 0x40D and the data to 0xFF000, so the total 0x0FF40D
    // still fits in three bytes.
    QCOMPARE(frame.size(), 4107);
    QCOMPARE(frame.left(8).toHex(' '), QByteArray("73 01 ff ff ff ff 10 00"));
    QCOMPARE(frame.right(3).toHex(' '), QByteArray("0f f4 0d"));
}

QTEST_GUILESS_MAIN(TestChunkFrame)
#include "tst_chunkframe.moc"
