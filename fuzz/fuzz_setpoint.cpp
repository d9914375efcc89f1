// Set-point builders and reply texts on arbitrary texts: a set-point is either its range
// message or a well-formed frame, and what it encodes reads back as the degrees entered.
#include "frames.h"
#include "fuzzsupport.h"

#include <QStringList>

#include <cmath>
#include <vector>

namespace {

// The exact texts panSetFrame and tiltSetFrame must return as their message when an entry is
// refused; any other message fails the check.
const QString panRangeMessage = QStringLiteral("水平位置数值设置不正确，请重新设置");
const QString tiltRangeMessage = QStringLiteral("俯仰位置数值设置不正确，请重新设置");

// Accepts exactly two lowercase hex digits. Fixed marker fields are excluded by the caller because
// they are written in capitals.
bool isLowerHexByte(const QString &text)
{
    if (text.size() != 2)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// Checks a frame text's layout and checksum; gives the position value it carries.
int positionOfFrame(const QString &frame, quint8 address, quint8 command2, quint8 protocol)
{
    // Pelco-D is 7 fields of two digits plus 6 spaces (20 characters); Pelco-P is 8 fields plus 7
    // spaces (23 characters).
    const QStringList fields = frame.split(QLatin1Char(' '));
    std::vector<int> bytes;
    if (protocol == PelcoD) {
        FUZZ_CHECK(frame.size() == 20 && fields.size() == 7);
        FUZZ_CHECK(fields.at(0) == QLatin1String("FF"));
    } else {
        FUZZ_CHECK(frame.size() == 23 && fields.size() == 8);
        FUZZ_CHECK(fields.at(0) == QLatin1String("A0") && fields.at(6) == QLatin1String("AF"));
    }
    for (int i = 0; i < fields.size(); ++i) {
        const bool fixed = i == 0 || (protocol == PelcoP && i == 6);
        FUZZ_CHECK(fixed || isLowerHexByte(fields.at(i)));
        bytes.push_back(static_cast<int>(fields.at(i).toUInt(nullptr, 16)));
    }
    if (protocol == PelcoD) {
        FUZZ_CHECK(bytes[1] == address);
        FUZZ_CHECK(bytes[6] == ((bytes[1] + bytes[2] + bytes[3] + bytes[4] + bytes[5]) & 0xFF));
    } else {
        // Pelco-P carries the address minus one, wrapping: address 0 is sent as 0xFF and address 1
        // as 0x00.
        FUZZ_CHECK(bytes[1] == ((address + 255) & 0xFF));
        FUZZ_CHECK(bytes[7] ==
                   (bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3] ^ bytes[4] ^ bytes[5] ^ bytes[6]));
    }
    FUZZ_CHECK(bytes[2] == 0x00 && bytes[3] == command2);
    // Two bytes, high first: fields "8c" and "a0" give 36000.
    return bytes[4] * 256 + bytes[5];
}

QString positionValueText(int position)
{
    // Four lowercase hex digits, zero padded, the form a reply carries: 9000 becomes "2328".
    return QStringLiteral("%1").arg(position, 4, 16, QLatin1Char('0'));
}

// A reply text: never "-0", always a number, and the given value to six significant digits.
double checkedDegrees(const QString &text, double expected)
{
    FUZZ_CHECK(!text.isEmpty() && text != QLatin1String("-0"));
    bool ok = false;
    const double degrees = text.toDouble(&ok);
    FUZZ_CHECK(ok && std::isfinite(degrees));
    // A relative bound, so an expected 0 allows only an exact 0.
    FUZZ_CHECK(std::fabs(degrees - expected) <= 6e-6 * std::fabs(expected));
    if (degrees == 0.0)
        FUZZ_CHECK(text == QLatin1String("0"));
    return degrees;
}

void checkReplyTexts(const QString &text)
{
    // Unparsable text reads as 0. For tilt, n = 0 then expects -0.0, which checkedDegrees requires
    // to print as "0".
    const int n = text.toInt(nullptr, 16);
    checkedDegrees(panToText(text), n / 100.0);
    checkedDegrees(tiltToText(text), n <= 9000 ? n / -100.0 : 360.0 - n / 100.0);
}

void checkPan(quint8 address, const QString &text, quint8 protocol)
{
    const SetPointFrame result = panSetFrame(address, text, protocol);
    // Any protocol byte other than the two known ones must yield no frame.
    if (protocol != PelcoD && protocol != PelcoP) {
        FUZZ_CHECK(result.frame.isEmpty());
        FUZZ_CHECK(result.message.isEmpty() || result.message == panRangeMessage);
        return;
    }
    // Exactly one of message and frame is set.
    FUZZ_CHECK(result.message.isEmpty() != result.frame.isEmpty());
    FUZZ_CHECK(result.ok() == result.message.isEmpty());
    const double x = text.toDouble();
    // Long double keeps the product exact enough for the bounds. Anything from just above -0.01 to
    // just below 360.01 is accepted, and NaN fails both comparisons and so must be refused.
    const long double hundredths = static_cast<long double>(x) * 100.0L;
    const bool inRange = hundredths > -1.0L && hundredths < 36001.0L;
    if (!result.ok()) {
        FUZZ_CHECK(result.message == panRangeMessage);
        FUZZ_CHECK(!inRange);
        return;
    }
    FUZZ_CHECK(inRange);
    const int position = positionOfFrame(result.frame, address, 0x4B, protocol);
    // Truncation toward zero: 123.456 gives 12345.6 and so 12345, and -0.005 gives 0.
    FUZZ_CHECK(position == static_cast<int>(hundredths));
    // Truncated hundredths: what the head is sent lies at most 0.01 degree below the entry.
    const double shown = checkedDegrees(panToText(positionValueText(position)), position / 100.0);
    FUZZ_CHECK(std::fabs(shown - x) < 0.01 + 1e-9);
}

void checkTilt(quint8 address, const QString &text, quint8 protocol)
{
    const SetPointFrame result = tiltSetFrame(address, text, protocol);
    if (protocol != PelcoD && protocol != PelcoP) {
        FUZZ_CHECK(result.frame.isEmpty());
        FUZZ_CHECK(result.message.isEmpty() || result.message == tiltRangeMessage);
        return;
    }
    FUZZ_CHECK(result.message.isEmpty() != result.frame.isEmpty());
    const double x = text.toDouble();
    // NaN passes this test, and the builder must then send position 0.
    const bool inRange = !(x < -90.0 || x > 90.0); // NaN included
    if (!result.ok()) {
        FUZZ_CHECK(result.message == tiltRangeMessage);
        FUZZ_CHECK(!inRange);
        return;
    }
    FUZZ_CHECK(inRange);
    const int position = positionOfFrame(result.frame, address, 0x4D, protocol);
    // Downward angles map to 0..9000 and upward ones to 27000..35999, counted back from 36000: -45
    // gives 4500 and 45 gives 31500.
    FUZZ_CHECK(position <= 9000 || (position >= 27000 && position <= 35999));
    if (x < 0.0)
        FUZZ_CHECK(position <= 9000);
    if (x > 0.0)
        FUZZ_CHECK(position == 0 || position >= 27000);
    if (x == 0.0 || std::isnan(x))
        FUZZ_CHECK(position == 0);
    const int n = position;
    const double shown = checkedDegrees(tiltToText(positionValueText(position)),
                                        n <= 9000 ? n / -100.0 : 360.0 - n / 100.0);
    // NaN has no entered value to compare the shown degrees with.
    if (!std::isnan(x))
        FUZZ_CHECK(std::fabs(shown - x) < 0.01 + 1e-9);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Input: address, protocol, then the text.
    InputReader input(data, size);
    const quint8 address = input.u8();
    const quint8 protocol = input.u8();
    // The protocol byte takes any value, so the rejecting branches are reached as well. The same
    // text is tried as a pan entry, a tilt entry and a reply field.
    const QString text = fuzzText(input.rest());

    checkPan(address, text, protocol);
    checkTilt(address, text, protocol);
    checkReplyTexts(text);
    return 0;
}
