/*
 * Each row is its two-digit number, then alternating runs whose length doubles per row up to the
 * fixed length.
 */
#include "longlines.h"

namespace LongLines {

QString line(int row)
{
    // Rows 1 to 15 give runs 1 to 16,384; row 16 starts again at 1.
    const int run = 1 << ((row - 1) % 15);
    QString text = QString::asprintf("%02d", row);
    text.reserve(LineLength);
    for (int at = 0; text.size() < LineLength; ++at)
        text += (at / run) % 2 == 0 ? QChar(u'A') : QChar(u'中');
    return text;
}

} // namespace LongLines
