#include "replygrouper.h"

#include <array>

namespace {

// Longest regular message (PELCO-P); longer groups only arise after a protocol switch.
constexpr int TypicalGroupBytes = 8;

// Two lower-case hex digits for every byte value, built once so that appending a byte
// costs two character copies and no conversion.
struct ByteTexts
{
    std::array<std::array<QChar, 2>, 256> digits;

    ByteTexts()
    {
        static const char hex[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            digits[b][0] = QLatin1Char(hex[b >> 4]);
            digits[b][1] = QLatin1Char(hex[b & 0x0f]);
        }
    }
};

const ByteTexts &byteTexts()
{
    static const ByteTexts table;
    return table;
}

// "80 " to "87 ", built once: during an upgrade most messages are one of these, and a shared
// text spares an allocation for each.
const QString &statusMessage(unsigned char status)
{
    static const std::array<QString, 8> messages = [] {
        std::array<QString, 8> texts;
        for (int i = 0; i < 8; ++i)
            texts[i] = QString::asprintf("%02x ", 0x80 + i);
        return texts;
    }();
    return messages[status - 0x80];
}

} // namespace

QStringList ReplyGrouper::feed(const QByteArray &bytes, const std::atomic<int> &protocol,
                               QMap<QString, QString> &replyValues)
{
    const ByteTexts &texts = byteTexts();
    QStringList batch;

    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const QChar *t = texts.digits[b].data();

        // A group held past its length (after a P-to-D switch) ends at the next sync byte,
        // which then opens the next group below: PELCO-D replies are back in step.
        if (groupByteCount > 8 && b == 0xFF) {
            completeGroup(batch);
        }

        // A status byte is a message of its own only when it opens a group (its spaced
        // text is then exactly "80 ".."87 "); inside a group it is an ordinary byte.
        if (groupByteCount == 0 && b >= 0x80 && b <= 0x87) {
            batch.append(statusMessage(b));
            continue;
        }

        if (groupByteCount == 0) {
            groupHexText.reserve(2 * TypicalGroupBytes);
            groupSpacedText.reserve(3 * TypicalGroupBytes);
        }
        groupHexText.append(t, 2);
        groupSpacedText.append(t, 2);
        groupSpacedText.append(QLatin1Char(' '));
        ++groupByteCount;

        if (groupByteCount > 8) {
            continue; // past eight bytes only an 0xFF ends the group
        }

        if (groupByteCount == 7 && protocol.load() == 0) {
            decodePosition(replyValues);
            completeGroup(batch);
            continue;
        }
        if (groupByteCount == 8 && protocol.load() == 1) {
            decodePosition(replyValues);
            completeGroup(batch);
        }
    }
    return batch;
}

void ReplyGrouper::completeGroup(QStringList &batch)
{
    // The batch shares the text's buffer; clearing drops only this reference to it.
    batch.append(groupSpacedText);
    groupSpacedText.clear();
    // Keeps the compact text's buffer for the next group.
    groupHexText.resize(0);
    groupByteCount = 0;
}

void ReplyGrouper::decodePosition(QMap<QString, QString> &replyValues) const
{
    // Only command 2 (characters 6-7) is examined: replies are taken whatever their
    // address, end byte or checksum.
    if (groupHexText.size() < 12 || groupHexText.at(6) != QLatin1Char('5')) {
        return;
    }
    const QChar kind = groupHexText.at(7);
    if (kind == QLatin1Char('9')) {
        replyValues.insert(QStringLiteral("PANRET"), groupHexText.mid(8, 4));
    } else if (kind == QLatin1Char('b') || kind == QLatin1Char('B')) {
        replyValues.insert(QStringLiteral("TILTRET"), groupHexText.mid(8, 4));
    }
}
