/*
 * Builds PELCO-D and PELCO-P command frames as spaced hex text, and converts between degree text
 * and position values in hundredths of a degree. Every frame builder ends in buildFrame, which
 * lays out the bytes and the checksum for the chosen protocol. The position and preset helpers
 * split a number into data 1 and data 2. The set-point builders parse and range-check the degrees
 * first, and return the range message instead of a frame on failure. panToText and tiltToText turn
 * reply values back into degrees.
 */
#include "frames.h"

#include <cmath>
#include <limits>

namespace {

// Returned in SetPointFrame::message when a set-point falls outside its range; the frame is then
// empty.
const QString panRangeMessage = QStringLiteral("水平位置数值设置不正确，请重新设置");
const QString tiltRangeMessage = QStringLiteral("俯仰位置数值设置不正确，请重新设置");

// Only bits 8..15 survive: 36000 (0x8CA0) gives 0x8C here and 0xA0 from lowByte.
quint8 highByte(quint32 value)
{
    return static_cast<quint8>(value >> 8);
}

quint8 lowByte(quint32 value)
{
    return static_cast<quint8>(value);
}

// Degrees go through x87 extended precision so that x * 100 is exact (a double needs at most
// 58 significant bits for it) and is then truncated, never rounded: 12.34 gives 1233.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "Set-points need a long double with a significand of at least 64 bits: with a "
              "plain double, 12.34 degrees would become 1234 hundredths instead of 1233");

// No rounding happens here; callers truncate by converting the result to int.
long double hundredths(long double degrees)
{
    return degrees * 100.0L;
}

QString positionFrame(quint8 address, quint8 command2, int position, quint8 protocol)
{
    // Only bits 0..15 reach the frame, so a position of 36000 becomes data 1 0x8C and data 2 0xA0.
    const auto value = static_cast<quint32>(position);
    return buildFrame(address, 0x00, command2, highByte(value), lowByte(value), protocol);
}

QString presetFrame(quint8 address, quint8 command2, int preset, quint8 protocol)
{
    // A preset number above 0xFFFF loses its upper bits in this conversion.
    const auto value = static_cast<quint32>(preset);
    return buildFrame(address, 0x00, command2, highByte(value), lowByte(value), protocol);
}

QString degreesText(double degrees)
{
    // Adding +0.0 turns a negative zero into a positive one, so "-0" is never shown whatever
    // the Qt version does with the sign of zero.
    return QString::number(degrees + 0.0, 'g', 6);
}

} // namespace

QString buildFrame(quint8 address, quint8 command1, quint8 command2, quint8 data1, quint8 data2,
                   quint8 protocol)
{
    if (protocol == PelcoD) {
        // The sum wraps modulo 256: address 1, command 2 0x08 and data 0x20 0x20 give 1 + 8 + 32 +
        // 32 = 0x49, as in "FF 01 00 08 20 20 49".
        const auto checksum = static_cast<quint8>(address + command1 + command2 + data1 + data2);
        return QString::asprintf("FF %02x %02x %02x %02x %02x %02x", uint(address), uint(command1),
                                 uint(command2), uint(data1), uint(data2), uint(checksum));
    }
    if (protocol == PelcoP) {
        // Wraps in 8 bits, so address 0 is written as 0xFF.
        const auto a = static_cast<quint8>(address - 1);
        // The constant 0x0F is 0xA0 ^ 0xAF, so this equals the xor over bytes 0..6, start and end
        // bytes included.
        const auto checksum = static_cast<quint8>(a ^ command1 ^ command2 ^ data1 ^ data2 ^ 0x0F);
        return QString::asprintf("A0 %02x %02x %02x %02x %02x AF %02x", uint(a), uint(command1),
                                 uint(command2), uint(data1), uint(data2), uint(checksum));
    }
    // Every builder in this file passes this empty text through unchanged.
    return {};
}

QString presetSetFrame(quint8 address, int preset, quint8 protocol)
{
    return presetFrame(address, 0x03, preset, protocol);
}

QString presetClearFrame(quint8 address, int preset, quint8 protocol)
{
    return presetFrame(address, 0x05, preset, protocol);
}

QString presetCallFrame(quint8 address, int preset, quint8 protocol)
{
    return presetFrame(address, 0x07, preset, protocol);
}

QString panQueryFrame(quint8 address, quint8 protocol)
{
    return buildFrame(address, 0x00, 0x51, 0x00, 0x00, protocol);
}

QString tiltQueryFrame(quint8 address, quint8 protocol)
{
    return buildFrame(address, 0x00, 0x53, 0x00, 0x00, protocol);
}

SetPointFrame panSetFrame(quint8 address, const QString &degrees, quint8 protocol)
{
    // Unreadable text reads as 0 and builds a frame for position 0. "360" gives 36000 and is
    // accepted; "360.01" gives 36001 and is refused.
    const long double h = hundredths(degrees.toDouble());
    // Truncation maps exactly (-1, 36001) onto 0..36000; NaN and infinities fail the test too,
    // so the conversion to int below only ever sees a value in range.
    if (!(h > -1.0L && h < 36001.0L))
        return {panRangeMessage, {}};
    return {{}, positionFrame(address, 0x4B, static_cast<int>(h), protocol)};
}

SetPointFrame tiltSetFrame(quint8 address, const QString &degrees, quint8 protocol)
{
    // NaN fails both comparisons and is let through here; the else branch below then turns it into
    // 0.
    const double x = degrees.toDouble();
    if (x < -90.0 || x > 90.0)
        return {tiltRangeMessage, {}};

    int position = 0;
    if (x < 0.0) {
        // A downward angle sends its magnitude: -45 gives 4500, and -12.34 gives 1233 after
        // truncation.
        position = static_cast<int>(hundredths(-static_cast<long double>(x)));
    } else {
        // Positive angles go the other way round the circle; 0 (and NaN) stays 0, never 36000.
        const long double y = hundredths(360.0L - static_cast<long double>(x));
        if (y != 36000.0L && !std::isnan(y))
            position = static_cast<int>(y);
    }
    return {{}, positionFrame(address, 0x4D, position, protocol)};
}

QString moveFrame(quint8 address, int direction, quint8 tiltSpeed, quint8 panSpeed, quint8 protocol)
{
    // Indexed by direction in the header's order, from up (0x08) to down-right (0x12).
    static const quint8 command2ByDirection[] = {0x08, 0x10, 0x04, 0x02, 0x0C, 0x0A, 0x14, 0x12};
    if (direction < 0 || direction > 7)
        return {};
    // The parameters put tilt speed first, but data 1 carries the pan speed and data 2 the tilt
    // speed.
    return buildFrame(address, 0x00, command2ByDirection[direction], panSpeed, tiltSpeed, protocol);
}

QString stopFrame(quint8 address, quint8 protocol)
{
    return buildFrame(address, 0x00, 0x00, 0x00, 0x00, protocol);
}

QString cameraFrame(quint8 address, int operation, quint8 protocol)
{
    struct LensCommand
    {
        quint8 command1;
        quint8 command2;
    };
    // Indexed by operation; entry 6 (stop) has both command bytes zero, the same frame that
    // stopFrame builds.
    static const LensCommand lensCommands[] = {
        {0x00, 0x40}, {0x00, 0x20}, {0x01, 0x00}, {0x00, 0x80},
        {0x02, 0x00}, {0x04, 0x00}, {0x00, 0x00},
    };
    if (operation < 0 || operation > 6)
        return {};
    const LensCommand &lens = lensCommands[operation];
    return buildFrame(address, lens.command1, lens.command2, 0x00, 0x00, protocol);
}

QString auxFrame(quint8 address, quint8 auxiliary, int operation, quint8 protocol)
{
    if (operation != 0 && operation != 1)
        return {};
    // The auxiliary number travels in data 2.
    const quint8 command2 = operation == 0 ? 0x09 : 0x0B;
    return buildFrame(address, 0x00, command2, 0x00, auxiliary, protocol);
}

QString readyUpdateFrame(quint8 address, quint8 protocol)
{
    return buildFrame(address, 0x00, 0x57, 0x00, 0x00, protocol);
}

QString panToText(const QString &position)
{
    // Base-16 parsing gives 0 on failure; "8ca0" is 36000 and shows as "360".
    const int n = position.toInt(nullptr, 16);
    return degreesText(n / 100.0);
}

QString tiltToText(const QString &position)
{
    const int n = position.toInt(nullptr, 16);
    // Values up to 9000 are downward angles: "1194" (4500) shows as "-45", and 0 gives -0.0, which
    // degreesText shows as "0".
    if (n <= 9000)
        return degreesText(n / -100.0);
    // "80e8" (33000) shows as 360 - 330 = "30", undoing tiltSetFrame's mapping.
    return degreesText(360.0 - n / 100.0);
}
