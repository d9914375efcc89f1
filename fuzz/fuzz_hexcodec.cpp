// hexToBytes against a reading of its rules written apart from it, plus a round trip.
#include "fuzzsupport.h"
#include "hexcodec.h"

#include <QByteArray>

#include <vector>

namespace {

int digitOf(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::vector<std::uint8_t> referenceBytes(const QString &text)
{
    // Units beyond Latin-1 read as 0, which is no digit and no space.
    auto unitAt = [&text](int i) -> int {
        const int unit = text.at(i).unicode();
        return unit > 0xFF ? 0 : unit;
    };
    std::vector<std::uint8_t> bytes;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        if (unitAt(i) == ' ') {
            i += 1;
        } else if (i == n - 1) {
            break;
        } else {
            const int value = digitOf(unitAt(i)) * 16 + digitOf(unitAt(i + 1));
            bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
            i += 2;
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 0)
        FUZZ_CHECK(hexDigitValue(static_cast<char>(data[0])) == digitOf(data[0]));

    const QString text = fuzzText(data, size);
    const QByteArray bytes = hexToBytes(text);
    FUZZ_CHECK(bytes.size() <= text.size() / 2);

    const std::vector<std::uint8_t> expected = referenceBytes(text);
    FUZZ_CHECK(bytes.size() == static_cast<int>(expected.size()));
    for (int i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(static_cast<std::uint8_t>(bytes.at(i)) == expected[static_cast<std::size_t>(i)]);

    // Any bytes written as spaced hex, in either case, come back unchanged.
    const QByteArray raw(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QByteArray spaced = raw.toHex(' ');
    FUZZ_CHECK(hexToBytes(QString::fromLatin1(spaced)) == raw);
    FUZZ_CHECK(hexToBytes(QString::fromLatin1(spaced.toUpper())) == raw);
    FUZZ_CHECK(hexToBytes(QString::fromLatin1(raw.toHex())) == raw);
    return 0;
}
