// readSerialCommEntry on arbitrary in-memory keys, compared with what the entry must be:
// the name or the data of the value, "nokey", "Cannot open regedit!" or the empty text.
#include "fuzzsupport.h"
#include "serialcommregistry.h"

namespace {

// One value: name length (2 bytes, up to 300 used), its UTF-16 units (2 bytes each), type
// (4 bytes), data length (2 bytes, up to 300 used), data. The lengths reach past the buffers
// (256 units, 256 bytes) so that both sides of each limit occur.
Registry::Value fuzzValue(InputReader &input)
{
    Registry::Value value;
    const auto nameLength = input.unsignedField(2) % 301;
    for (std::uint64_t i = 0; i < nameLength; ++i)
        value.name.push_back(static_cast<char16_t>(input.unsignedField(2)));
    value.type = static_cast<quint32>(input.unsignedField(4));
    const auto dataLength = input.unsignedField(2) % 301;
    const std::string bytes = input.bytes(dataLength);
    value.data = QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    // Data the input runs short of reads as zero bytes, as every other field does.
    value.data.append(QByteArray(static_cast<int>(dataLength - bytes.size()), '\0'));
    return value;
}

QString expectedEntry(const Registry::Key &key, int index, const QString &which)
{
    if (!key.exists || key.openFails)
        return QStringLiteral("Cannot open regedit!");
    if (index < 0 || index >= key.values.size())
        return QStringLiteral("nokey");
    const Registry::Value &value = key.values.at(index);
    if (value.name.size() > 255 || value.data.size() > 256)
        return QStringLiteral("nokey");
    QString text;
    if (which == QLatin1String("key")) {
        for (const char16_t unit : value.name)
            text.append(QChar(static_cast<char16_t>(unit & 0xFF)));
    } else if (which == QLatin1String("value")) {
        // Non-zero bytes, sign-extended: 0x80..0xFF become U+FF80..U+FFFF.
        for (const char byte : value.data) {
            const auto unsignedByte = static_cast<std::uint8_t>(byte);
            if (unsignedByte != 0)
                text.append(QChar(static_cast<char16_t>(
                    unsignedByte < 0x80 ? unsignedByte : 0xFF00 | unsignedByte)));
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Input: flags (bit 0 key missing, bit 1 open fails, bits 2-3 selector: key, value, value
    // or a text given by its length byte and bytes, bits 4-6 value count, bit 7 index in
    // 4 bytes instead of 1), the index, the sub-key value count (2 bytes), then the values.
    InputReader input(data, size);
    const std::uint8_t flags = input.u8();
    Registry::Key key;
    key.exists = (flags & 0x01) == 0;
    key.openFails = (flags & 0x02) != 0;
    const int selector = (flags >> 2) & 3;
    QString which = selector == 0 ? QStringLiteral("key") : QStringLiteral("value");
    if (selector == 3)
        which = fuzzText(input.bytes(input.u8()));
    const int index = (flags & 0x80) != 0 ? static_cast<int>(input.unsignedField(4))
                                          : static_cast<std::int8_t>(input.u8());
    key.subKeyValueCount = static_cast<int>(input.unsignedField(2));
    const int valueCount = (flags >> 4) & 7;
    for (int i = 0; i < valueCount; ++i)
        key.values.append(fuzzValue(input));

    const InMemoryRegistry registry(key);
    const QString entry = readSerialCommEntry(registry, index, which);
    FUZZ_CHECK(entry == expectedEntry(key, index, which));
    FUZZ_CHECK(entry == QLatin1String("nokey") || entry == QLatin1String("Cannot open regedit!") ||
               entry.isEmpty() || entry.size() <= (which == QLatin1String("key") ? 255 : 256));
    FUZZ_CHECK(settingsKeyCount(registry) ==
               (key.exists ? key.values.size() + key.subKeyValueCount : 0));
    return 0;
}
