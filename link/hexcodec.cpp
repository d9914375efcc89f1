#include "hexcodec.h"

namespace {

// Latin-1 reading of one UTF-16 unit; anything beyond Latin-1 reads as NUL (an invalid digit).
char latin1At(const QString &text, int i)
{
    const ushort unit = text.at(i).unicode();
    return unit > 0xFF ? '\0' : static_cast<char>(unit);
}

} // namespace

QByteArray hexToBytes(const QString &text)
{
    const int n = text.size();
    QByteArray bytes(n / 2, '\0');
    int count = 0;
    int i = 0;
    while (i < n) {
        const char hi = latin1At(text, i);
        // Only a separator in front of a pair is skipped; inside a pair it is a bad digit.
        if (hi == ' ') {
            ++i;
            continue;
        }
        if (i + 1 == n)
            break;
        const char lo = latin1At(text, i + 1);
        const int value = hexDigitValue(hi) * 16 + hexDigitValue(lo);
        bytes[count++] = static_cast<char>(value & 0xFF);
        i += 2;
    }
    bytes.truncate(count);
    return bytes;
}

int hexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}
