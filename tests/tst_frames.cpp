/*
 * Checks the frame builders and position-text converters from frames.h against fixed tables.
 * callBuilder reaches each builder by name, so one table drives them all; each row gives address,
 * arguments, protocol and the exact hex text expected, with an empty string meaning the builder
 * refused. Protocol 0 rows expect seven bytes led by FF; protocol 1 rows expect eight bytes led by
 * A0, with AF second to last. Set-point rows also fix the error message, reply rows fix the
 * degrees text, and round-trip rows check that a built position reads back as the degrees it came
 * from.
 */
#include "frames.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Builders by name, so one table can drive all of them; args are the builder's own arguments
// between address and protocol.
QString callBuilder(const QString &builder, quint8 address, const QVector<int> &args,
                    quint8 protocol)
{
    // QVector::value returns 0 past the end, so an empty list such as the one for stop still
    // works; the cast keeps only the low 8 bits.
    const auto byte = [&](int i) { return static_cast<quint8>(args.value(i)); };
    if (builder == "buildFrame")
        return buildFrame(address, byte(0), byte(1), byte(2), byte(3), protocol);
    // Preset numbers go through as int, not through byte(), so values such as 1000 and 2047 reach
    // the builder whole.
    if (builder == "presetSet")
        return presetSetFrame(address, args.value(0), protocol);
    if (builder == "presetClear")
        return presetClearFrame(address, args.value(0), protocol);
    if (builder == "presetCall")
        return presetCallFrame(address, args.value(0), protocol);
    if (builder == "panQuery")
        return panQueryFrame(address, protocol);
    if (builder == "tiltQuery")
        return tiltQueryFrame(address, protocol);
    // Set-point builders take text and return a SetPointFrame; only its frame is used here, and
    // setPoints checks the message.
    if (builder == "panSet")
        return panSetFrame(address, QString::number(args.value(0)), protocol).frame;
    if (builder == "tiltSet")
        return tiltSetFrame(address, QString::number(args.value(0)), protocol).frame;
    if (builder == "move")
        return moveFrame(address, args.value(0), byte(1), byte(2), protocol);
    if (builder == "stop")
        return stopFrame(address, protocol);
    if (builder == "camera")
        return cameraFrame(address, args.value(0), protocol);
    if (builder == "aux")
        return auxFrame(address, byte(0), args.value(1), protocol);
    if (builder == "readyUpdate")
        return readyUpdateFrame(address, protocol);
    // An unknown builder name stops the run instead of letting a misspelled row compare an empty
    // frame.
    qFatal("unknown builder %s", qPrintable(builder));
}

// Every name here must be one that callBuilder handles, or unknownProtocol stops at qFatal.
const QStringList allBuilders = {"buildFrame", "presetSet", "presetClear", "presetCall", "panQuery",
                                 "tiltQuery",  "panSet",    "tiltSet",     "move",       "stop",
                                 "camera",     "aux",       "readyUpdate"};

} // namespace

class TestFrames : public QObject
{
    Q_OBJECT

private slots:
    void builders_data();
    void builders();
    void unknownProtocol_data();
    void unknownProtocol();
    void frameTextForm_data();
    void frameTextForm();
    void setPoints_data();
    void setPoints();
    void replyTexts_data();
    void replyTexts();
    void roundTrip_data();
    void roundTrip();
};

// Traced from the rows: the last byte of a protocol 0 frame is the low byte of the sum of bytes 2
// to 6, e.g. 01+00+08+20+20 = 49. Protocol 1 shows the address minus one (1 becomes 00, 0 becomes
// ff) and ends with the XOR of all other bytes, e.g. A0^00^00^08^20^20^AF = 07.
void TestFrames::builders_data()
{
    QTest::addColumn<QString>("builder");
    QTest::addColumn<int>("address");
    QTest::addColumn<QVector<int>>("args");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("expected");

    // direction, tilt speed, pan speed
    QTest::newRow("move up D") << "move" << 1 << QVector<int>{0, 32, 32} << 0
                               << "FF 01 00 08 20 20 49";
    QTest::newRow("move up P") << "move" << 1 << QVector<int>{0, 32, 32} << 1
                               << "A0 00 00 08 20 20 AF 07";
    // The arguments are tilt 0x11 and pan 0x22, yet data 1 holds 22, so pan speed comes first in
    // the frame; check 01+02+22+11 = 36.
    QTest::newRow("move right, pan in data 1")
        << "move" << 1 << QVector<int>{3, 0x11, 0x22} << 0 << "FF 01 00 02 22 11 36";
    // The command codes are indexed by direction 0 to 7. With address 01 and zero speeds, the sum
    // is 01 plus the command, which is why each row expects command + 1.
    const int moveCommands[] = {0x08, 0x10, 0x04, 0x02, 0x0C, 0x0A, 0x14, 0x12};
    for (int direction = 0; direction < 8; ++direction) {
        const int command = moveCommands[direction];
        QTest::addRow("move direction %d", direction)
            << "move" << 1 << QVector<int>{direction, 0, 0} << 0
            << QString::asprintf("FF 01 00 %02x 00 00 %02x", command, command + 1);
    }
    QTest::newRow("move direction 8") << "move" << 1 << QVector<int>{8, 1, 1} << 0 << "";
    QTest::newRow("move direction -1") << "move" << 1 << QVector<int>{-1, 1, 1} << 0 << "";

    // 1000 is 0x03e8, written high byte first; check ff+07+03+e8 = 0x1f1, which keeps f1.
    QTest::newRow("call 1000 D") << "presetCall" << 255 << QVector<int>{1000} << 0
                                 << "FF ff 00 07 03 e8 f1";
    QTest::newRow("call 1000 P") << "presetCall" << 255 << QVector<int>{1000} << 1
                                 << "A0 fe 00 07 03 e8 AF 1d";
    QTest::newRow("set 2047") << "presetSet" << 1 << QVector<int>{2047} << 0
                              << "FF 01 00 03 07 ff 0a";
    QTest::newRow("clear 0") << "presetClear" << 1 << QVector<int>{0} << 0
                             << "FF 01 00 05 00 00 06";
    QTest::newRow("clear 256 P") << "presetClear" << 1 << QVector<int>{256} << 1
                                 << "A0 00 00 05 01 00 AF 0b";

    QTest::newRow("stop D") << "stop" << 1 << QVector<int>{} << 0 << "FF 01 00 00 00 00 01";
    QTest::newRow("stop P") << "stop" << 1 << QVector<int>{} << 1 << "A0 00 00 00 00 00 AF 0f";
    QTest::newRow("address 0 D") << "stop" << 0 << QVector<int>{} << 0 << "FF 00 00 00 00 00 00";
    QTest::newRow("address 0 P") << "stop" << 0 << QVector<int>{} << 1 << "A0 ff 00 00 00 00 AF f0";

    QTest::newRow("pan query D") << "panQuery" << 1 << QVector<int>{} << 0
                                 << "FF 01 00 51 00 00 52";
    QTest::newRow("pan query P") << "panQuery" << 1 << QVector<int>{} << 1
                                 << "A0 00 00 51 00 00 AF 5e";
    QTest::newRow("tilt query D") << "tiltQuery" << 1 << QVector<int>{} << 0
                                  << "FF 01 00 53 00 00 54";
    QTest::newRow("tilt query P") << "tiltQuery" << 1 << QVector<int>{} << 1
                                  << "A0 00 00 53 00 00 AF 5c";

    // Lens operations 0 to 6 in order; operation 6 gives an all-zero command, the same frame as
    // stop.
    const char *const lensFrames[] = {
        "FF 01 00 40 00 00 41", "FF 01 00 20 00 00 21", "FF 01 01 00 00 00 02",
        "FF 01 00 80 00 00 81", "FF 01 02 00 00 00 03", "FF 01 04 00 00 00 05",
        "FF 01 00 00 00 00 01",
    };
    for (int operation = 0; operation < 7; ++operation)
        QTest::addRow("lens %d", operation) << "camera" << 1 << QVector<int>{operation} << 0
                                            << QString::fromLatin1(lensFrames[operation]);
    QTest::newRow("lens focus near P")
        << "camera" << 1 << QVector<int>{2} << 1 << "A0 00 01 00 00 00 AF 0e";
    QTest::newRow("lens 7") << "camera" << 1 << QVector<int>{7} << 0 << "";
    QTest::newRow("lens -1") << "camera" << 1 << QVector<int>{-1} << 0 << "";

    // auxiliary number, operation
    QTest::newRow("aux 1 on D") << "aux" << 1 << QVector<int>{1, 0} << 0 << "FF 01 00 09 00 01 0b";
    QTest::newRow("aux 1 on P") << "aux" << 1 << QVector<int>{1, 0} << 1
                                << "A0 00 00 09 00 01 AF 07";
    // Auxiliary 200 is c8 in data 2; operation 1 changes the command from 09 to 0b, and the check
    // is 01+0b+c8 = d4.
    QTest::newRow("aux 200 off D")
        << "aux" << 1 << QVector<int>{200, 1} << 0 << "FF 01 00 0b 00 c8 d4";
    QTest::newRow("aux operation 2") << "aux" << 1 << QVector<int>{1, 2} << 0 << "";

    QTest::newRow("ready update D")
        << "readyUpdate" << 1 << QVector<int>{} << 0 << "FF 01 00 57 00 00 58";
    QTest::newRow("ready update P")
        << "readyUpdate" << 1 << QVector<int>{} << 1 << "A0 00 00 57 00 00 AF 58";

    // Only the low byte of the sum is kept: five times ff is 0x4fb, so the check is fb. Under
    // protocol 1, four ff bytes cancel in the XOR, leaving A0^FE^AF = f1.
    QTest::newRow("checksum wraps D")
        << "buildFrame" << 255 << QVector<int>{255, 255, 255, 255} << 0 << "FF ff ff ff ff ff fb";
    QTest::newRow("checksum wraps P") << "buildFrame" << 255 << QVector<int>{255, 255, 255, 255}
                                      << 1 << "A0 fe ff ff ff ff AF f1";
}

void TestFrames::builders()
{
    QFETCH(QString, builder);
    QFETCH(int, address);
    QFETCH(QVector<int>, args);
    QFETCH(int, protocol);
    QFETCH(QString, expected);

    const QString frame = callBuilder(builder, quint8(address), args, quint8(protocol));
    QCOMPARE(frame, expected);
    if (!expected.isEmpty())
        QCOMPARE(frame.size(), protocol == PelcoD ? 20 : 23);
}

void TestFrames::unknownProtocol_data()
{
    QTest::addColumn<QString>("builder");
    QTest::addColumn<int>("protocol");
    for (const QString &builder : allBuilders) {
        QTest::addRow("%s 2", qPrintable(builder)) << builder << 2;
        QTest::addRow("%s 255", qPrintable(builder)) << builder << 255;
    }
}

// The arguments {1, 1, 1, 1} are valid for every builder, as the first check shows, so an empty
// result under protocol 2 or 255 can come only from the protocol.
void TestFrames::unknownProtocol()
{
    QFETCH(QString, builder);
    QFETCH(int, protocol);
    const QVector<int> args{1, 1, 1, 1};
    QVERIFY(!callBuilder(builder, 1, args, quint8(PelcoD)).isEmpty());
    QCOMPARE(callBuilder(builder, 1, args, quint8(protocol)), QString());
}

void TestFrames::frameTextForm_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("PELCO-D") << 0 << "^FF( [0-9a-f]{2}){6}$";
    QTest::newRow("PELCO-P") << 1 << "^A0( [0-9a-f]{2}){5} AF [0-9a-f]{2}$";
}

// Looping over all 256 values puts every byte value in the address and data slots, including
// address 0 under protocol 1, which shows as ff. The patterns require the markers in upper case
// and all other bytes as two lower-case hex digits.
void TestFrames::frameTextForm()
{
    QFETCH(int, protocol);
    QFETCH(QString, pattern);
    const QRegularExpression form(pattern);
    for (int value = 0; value < 256; ++value) {
        const auto b = quint8(value);
        const QString frame =
            buildFrame(b, b, quint8(255 - value), b, quint8(value * 7), quint8(protocol));
        QVERIFY2(form.match(frame).hasMatch(), qPrintable(frame));
    }
}

void TestFrames::setPoints_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("degrees");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("message");

    // An empty message column means success; these two texts are the refusals expected for pan and
    // tilt.
    const QString panRange = QStringLiteral("水平位置数值设置不正确，请重新设置");
    const QString tiltRange = QStringLiteral("俯仰位置数值设置不正确，请重新设置");

    // Pan rows expect degrees times 100, cut toward zero: 123.45 gives 12345 = 0x3039, and 12.34
    // gives 1233 = 0x04d1. Inputs that end at 0 to 36000 after the cut pass, so 360.009 and -0.009
    // pass while 360.02 and -0.01 fail; unparsable text gives position 0.
    QTest::newRow("pan 123.45 D") << "pan"
                                  << "123.45" << 0 << "FF 01 00 4b 30 39 b5"
                                  << "";
    QTest::newRow("pan 123.45 P") << "pan"
                                  << "123.45" << 1 << "A0 00 00 4b 30 39 AF 4d"
                                  << "";
    QTest::newRow("pan 360") << "pan"
                             << "360" << 0 << "FF 01 00 4b 8c a0 78"
                             << "";
    QTest::newRow("pan 12.34 truncates") << "pan"
                                         << "12.34" << 0 << "FF 01 00 4b 04 d1 21"
                                         << "";
    QTest::newRow("pan 360.01") << "pan"
                                << "360.01" << 0 << "FF 01 00 4b 8c a0 78"
                                << "";
    QTest::newRow("pan 360.009") << "pan"
                                 << "360.009" << 0 << "FF 01 00 4b 8c a0 78"
                                 << "";
    QTest::newRow("pan -0.009") << "pan"
                                << "-0.009" << 0 << "FF 01 00 4b 00 00 4c"
                                << "";
    QTest::newRow("pan letters") << "pan"
                                 << "abc" << 0 << "FF 01 00 4b 00 00 4c"
                                 << "";
    QTest::newRow("pan empty") << "pan"
                               << "" << 0 << "FF 01 00 4b 00 00 4c"
                               << "";
    QTest::newRow("pan blanks, exponent") << "pan"
                                          << " 1e2 " << 0 << "FF 01 00 4b 27 10 83"
                                          << "";
    QTest::newRow("pan 360.02") << "pan"
                                << "360.02" << 0 << "" << panRange;
    QTest::newRow("pan -0.01") << "pan"
                               << "-0.01" << 0 << "" << panRange;
    QTest::newRow("pan beyond int") << "pan"
                                    << "21474837" << 0 << "" << panRange;
    QTest::newRow("pan below int") << "pan"
                                   << "-1e300" << 0 << "" << panRange;
    QTest::newRow("pan inf") << "pan"
                             << "inf" << 0 << "" << panRange;
    QTest::newRow("pan nan") << "pan"
                             << "nan" << 0 << "" << panRange;

    // Tilt rows expect negative degrees as -t×100 (-45 gives 4500 = 0x1194) and positive ones as
    // 36000 − t×100 (45 gives 31500 = 0x7b0c); 0.001 gives 35999.9, cut to 35999 = 0x8c9f. Unlike
    // pan, nan is expected to pass as 0.
    QTest::newRow("tilt -45 D") << "tilt"
                                << "-45" << 0 << "FF 01 00 4d 11 94 f3"
                                << "";
    QTest::newRow("tilt -45 P") << "tilt"
                                << "-45" << 1 << "A0 00 00 4d 11 94 AF c7"
                                << "";
    QTest::newRow("tilt 45") << "tilt"
                             << "45" << 0 << "FF 01 00 4d 7b 0c d5"
                             << "";
    QTest::newRow("tilt 0") << "tilt"
                            << "0" << 0 << "FF 01 00 4d 00 00 4e"
                            << "";
    QTest::newRow("tilt -0") << "tilt"
                             << "-0" << 0 << "FF 01 00 4d 00 00 4e"
                             << "";
    QTest::newRow("tilt 90") << "tilt"
                             << "90" << 0 << "FF 01 00 4d 69 78 2f"
                             << "";
    QTest::newRow("tilt -90") << "tilt"
                              << "-90" << 0 << "FF 01 00 4d 23 28 99"
                              << "";
    QTest::newRow("tilt 0.001") << "tilt"
                                << "0.001" << 0 << "FF 01 00 4d 8c 9f 79"
                                << "";
    QTest::newRow("tilt 0.01") << "tilt"
                               << "0.01" << 0 << "FF 01 00 4d 8c 9f 79"
                               << "";
    QTest::newRow("tilt -89.99") << "tilt"
                                 << "-89.99" << 0 << "FF 01 00 4d 23 26 97"
                                 << "";
    QTest::newRow("tilt letters") << "tilt"
                                  << "up" << 0 << "FF 01 00 4d 00 00 4e"
                                  << "";
    QTest::newRow("tilt nan") << "tilt"
                              << "nan" << 0 << "FF 01 00 4d 00 00 4e"
                              << "";
    QTest::newRow("tilt 90.001") << "tilt"
                                 << "90.001" << 0 << "" << tiltRange;
    QTest::newRow("tilt -90.001") << "tilt"
                                  << "-90.001" << 0 << "" << tiltRange;
    QTest::newRow("tilt -inf") << "tilt"
                               << "-inf" << 0 << "" << tiltRange;
}

void TestFrames::setPoints()
{
    QFETCH(QString, axis);
    QFETCH(QString, degrees);
    QFETCH(int, protocol);
    QFETCH(QString, frame);
    QFETCH(QString, message);

    // Any axis text other than "pan" selects the tilt builder.
    const SetPointFrame result = axis == "pan" ? panSetFrame(1, degrees, quint8(protocol))
                                               : tiltSetFrame(1, degrees, quint8(protocol));
    QCOMPARE(result.frame, frame);
    QCOMPARE(result.message, message);
    // ok() must be true exactly when there is no message; every refused row also expects an empty
    // frame.
    QCOMPARE(result.ok(), message.isEmpty());
}

void TestFrames::replyTexts_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("text");

    // Pan replies are expected as the hex value divided by 100, e.g. 0x3039 = 12345 gives 123.45;
    // unreadable text gives 0.
    QTest::newRow("pan 3039") << "pan"
                              << "3039"
                              << "123.45";
    QTest::newRow("pan 8ca0") << "pan"
                              << "8ca0"
                              << "360";
    QTest::newRow("pan 1194") << "pan"
                              << "1194"
                              << "45";
    QTest::newRow("pan 0000") << "pan"
                              << "0000"
                              << "0";
    QTest::newRow("pan unreadable") << "pan"
                                    << "zz"
                                    << "0";

    // Tilt replies up to 0x2328 (9000) read as -v/100. Larger values read as (36000 − v)/100, so
    // 0x2329 = 9001 gives 269.99 and 0xffff = 65535 gives -295.35. Zero shows as "0", not "-0".
    QTest::newRow("tilt 1194") << "tilt"
                               << "1194"
                               << "-45";
    QTest::newRow("tilt 2328") << "tilt"
                               << "2328"
                               << "-90";
    QTest::newRow("tilt 2329") << "tilt"
                               << "2329"
                               << "269.99";
    QTest::newRow("tilt 6978") << "tilt"
                               << "6978"
                               << "90";
    QTest::newRow("tilt 7b0c") << "tilt"
                               << "7b0c"
                               << "45";
    QTest::newRow("tilt 8c9f") << "tilt"
                               << "8c9f"
                               << "0.01";
    QTest::newRow("tilt 8ca0") << "tilt"
                               << "8ca0"
                               << "0";
    QTest::newRow("tilt 0000") << "tilt"
                               << "0000"
                               << "0";
    QTest::newRow("tilt ffff") << "tilt"
                               << "ffff"
                               << "-295.35";
    QTest::newRow("tilt unreadable") << "tilt"
                                     << "xyz"
                                     << "0";
}

void TestFrames::replyTexts()
{
    QFETCH(QString, axis);
    QFETCH(QString, position);
    QFETCH(QString, text);
    QCOMPARE(axis == "pan" ? panToText(position) : tiltToText(position), text);
}

void TestFrames::roundTrip_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("degrees");
    QTest::addColumn<QString>("position");

    QTest::newRow("tilt 45") << "tilt"
                             << "45"
                             << "7b0c";
    QTest::newRow("tilt -45") << "tilt"
                              << "-45"
                              << "1194";
    QTest::newRow("tilt 0") << "tilt"
                            << "0"
                            << "0000";
    QTest::newRow("tilt -90") << "tilt"
                              << "-90"
                              << "2328";
    QTest::newRow("tilt 90") << "tilt"
                             << "90"
                             << "6978";
    QTest::newRow("pan 123.45") << "pan"
                                << "123.45"
                                << "3039";
    QTest::newRow("pan 360") << "pan"
                             << "360"
                             << "8ca0";
}

// Builds a protocol 0 frame from degrees, takes its two position bytes and reads them back with
// the matching converter.
void TestFrames::roundTrip()
{
    QFETCH(QString, axis);
    QFETCH(QString, degrees);
    QFETCH(QString, position);

    const bool pan = axis == "pan";
    const SetPointFrame built =
        pan ? panSetFrame(1, degrees, PelcoD) : tiltSetFrame(1, degrees, PelcoD);
    // Data 1 and data 2 of "FF aa c1 c2 d1 d2 ck" are the position value, high byte first.
    QCOMPARE(built.frame.mid(12, 2) + built.frame.mid(15, 2), position);
    // Reading back must give the very text that went in, e.g. "90" to 6978 and back to "90".
    QCOMPARE(pan ? panToText(position) : tiltToText(position), degrees);
}

// QTEST_GUILESS_MAIN makes only a core application, since these tests build no widgets.
QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
