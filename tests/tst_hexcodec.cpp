/*
 * Data-driven QtTest cases for the free functions hexToBytes and hexDigitValue. Each _data method
 * fills a table of named rows, and the matching test slot fetches one row at a time and compares
 * the function's result with the expected bytes or value.
 */
#include "hexcodec.h"

#include <QtTest>

class TestHexCodec : public QObject
{
    Q_OBJECT

private slots:
    void hexToBytes_data();
    void hexToBytes();
    void hexDigitValue_data();
    void hexDigitValue();
};

void TestHexCodec::hexToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("frame text") << "FF 01 00 08 20 20 49" << QByteArray::fromHex("ff010008202049");
    QTest::newRow("lower case, no spaces") << "ff01" << QByteArray::fromHex("ff01");
    QTest::newRow("leading space") << " FF" << QByteArray::fromHex("ff");
    QTest::newRow("two spaces") << "FF  01" << QByteArray::fromHex("ff01");
    // Spaces before a pair are skipped and an unpaired last digit is dropped. Past that, the rows
    // expect high times 16 plus low, modulo 256, with an invalid digit counting as -1: "F F" gives
    // 240 - 1 = 239 (0xef), and "G0" gives -16 (0xf0).
    QTest::newRow("odd last dropped") << "FF0" << QByteArray::fromHex("ff");
    QTest::newRow("space inside pair") << "F F" << QByteArray::fromHex("ef");
    QTest::newRow("space as low digit") << "1 2" << QByteArray::fromHex("0f");
    QTest::newRow("two bad digits") << "GG" << QByteArray::fromHex("ef");
    QTest::newRow("bad low digit") << "0G" << QByteArray::fromHex("ff");
    QTest::newRow("bad high digit") << "G0" << QByteArray::fromHex("f0");
    // A tab is read as a digit, not skipped: "\t0" gives -16 (0xf0), and the lone "1" left over is
    // dropped.
    QTest::newRow("tab not skipped") << "FF\t01" << QByteArray::fromHex("fff0");
    QTest::newRow("beyond Latin-1") << QString::fromUtf8("中文") << QByteArray::fromHex("ef");
    // U+0130 must not be read by its low byte ('0').
    QTest::newRow("beyond Latin-1, low byte a digit")
        << QString(QChar(0x0130)) + "1" << QByteArray::fromHex("f1");
    // é has a Latin-1 byte but is no digit: -16 + 15 = -1, so the byte is 0xff.
    QTest::newRow("Latin-1 high half") << QString(QChar(0x00e9)) + "F" << QByteArray::fromHex("ff");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("single space") << " " << QByteArray();
}

void TestHexCodec::hexToBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // The leading :: calls the free function rather than this slot of the same name.
    QCOMPARE(::hexToBytes(text), bytes);
}

void TestHexCodec::hexDigitValue_data()
{
    QTest::addColumn<char>("digit");
    QTest::addColumn<int>("value");

    QTest::newRow("0") << '0' << 0;
    QTest::newRow("9") << '9' << 9;
    QTest::newRow("A") << 'A' << 10;
    QTest::newRow("F") << 'F' << 15;
    QTest::newRow("a") << 'a' << 10;
    QTest::newRow("f") << 'f' << 15;
    // Each row sits just outside one end of a digit range.
    QTest::newRow("/ before 0") << '/' << -1;
    QTest::newRow(": after 9") << ':' << -1;
    QTest::newRow("@ before A") << '@' << -1;
    QTest::newRow("G after F") << 'G' << -1;
    QTest::newRow("` before a") << '`' << -1;
    QTest::newRow("g after f") << 'g' << -1;
    QTest::newRow("space") << ' ' << -1;
    QTest::newRow("NUL") << '\0' << -1;
    // A byte above 0x7F, which is negative where char is signed, still gives -1.
    QTest::newRow("0xB0") << char(0xB0) << -1;
}

void TestHexCodec::hexDigitValue()
{
    QFETCH(char, digit);
    QFETCH(int, value);
    QCOMPARE(::hexDigitValue(digit), value);
}

QTEST_GUILESS_MAIN(TestHexCodec)
#include "tst_hexcodec.moc"
