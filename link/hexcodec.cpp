#include "hexcodec.h"

QByteArray hexToBytes(const QString &)
{
    return {};
}
int hexDigitValue(char)
{
    return -1;
}
