// Byte streams cut into reads, with the protocol switched between reads, through one
// ReplyGrouper; every batch is compared with a model of the byte rules kept here.
#include "fuzzsupport.h"
#include "replygrouper.h"

#include <QMap>
#include <QStringList>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace {

bool isLowerHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

// The byte rules, kept as plain bytes: a group, completed by length, by a lone status byte
// or, once past eight bytes, by the next 0xFF.
class ModelGrouper
{
public:
    std::vector<std::vector<std::uint8_t>> feed(const std::vector<std::uint8_t> &bytes,
                                                int protocol)
    {
        std::vector<std::vector<std::uint8_t>> done;
        for (const std::uint8_t b : bytes) {
            if (group.size() > 8 && b == 0xFF) {
                done.push_back(group);
                group.clear();
                group.push_back(b);
                continue;
            }
            group.push_back(b);
            const bool lone = group.size() == 1 && b >= 0x80 && b <= 0x87;
            const bool full =
                (group.size() == 7 && protocol == 0) || (group.size() == 8 && protocol == 1);
            if (full && group[3] == 0x59)
                values["PANRET"] = {group[4], group[5]};
            if (full && group[3] == 0x5B)
                values["TILTRET"] = {group[4], group[5]};
            if (lone || full) {
                done.push_back(group);
                group.clear();
            }
        }
        return done;
    }

    std::vector<std::uint8_t> group;
    std::map<std::string, std::vector<std::uint8_t>> values;
};

QString spacedText(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    for (const std::uint8_t b : bytes) {
        text.append(QLatin1Char(digits[b >> 4]));
        text.append(QLatin1Char(digits[b & 0x0F]));
        text.append(QLatin1Char(' '));
    }
    return text;
}

// Reads the bytes back out of a message, checking its form on the way.
std::vector<std::uint8_t> bytesOfMessage(const QString &message)
{
    FUZZ_CHECK(!message.isEmpty() && message.size() % 3 == 0);
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < message.size(); i += 3) {
        FUZZ_CHECK(isLowerHex(message.at(i)) && isLowerHex(message.at(i + 1)));
        FUZZ_CHECK(message.at(i + 2) == QLatin1Char(' '));
        bytes.push_back(static_cast<std::uint8_t>(message.midRef(i, 2).toUInt(nullptr, 16)));
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    InputReader input(data, size);
    ReplyGrouper grouper;
    ModelGrouper model;
    std::atomic<int> protocol{0};
    QMap<QString, QString> replyValues;
    std::vector<std::uint8_t> fed; // every byte handed to the grouper
    std::size_t delivered = 0;     // how many of them the messages so far hold

    while (input.remaining() > 0) {
        // One control byte per read: the protocol selected for it in the low three bits (now
        // and then an index that names no protocol), the read's length (0..31) above them.
        const std::uint8_t control = input.u8();
        static const int protocols[] = {0, 1, 0, 1, 0, 1, 2, -1};
        protocol.store(protocols[control & 7]);
        const std::string run = input.bytes(control >> 3);
        const std::vector<std::uint8_t> read(run.begin(), run.end());

        const QByteArray bytes(reinterpret_cast<const char *>(read.data()),
                               static_cast<int>(read.size()));
        const QStringList messages = grouper.feed(bytes, protocol, replyValues);
        const auto expected = model.feed(read, protocol.load());
        fed.insert(fed.end(), read.begin(), read.end());

        // No byte is lost, doubled or reordered: the messages, in order, and the open group
        // hold exactly the bytes fed so far.
        FUZZ_CHECK(messages.size() == static_cast<int>(expected.size()));
        for (int i = 0; i < messages.size(); ++i) {
            FUZZ_CHECK(messages.at(i) == spacedText(expected[static_cast<std::size_t>(i)]));
            for (const std::uint8_t b : bytesOfMessage(messages.at(i))) {
                FUZZ_CHECK(delivered < fed.size() && fed[delivered] == b);
                ++delivered;
            }
        }
        FUZZ_CHECK(grouper.openByteCount() == static_cast<int>(model.group.size()));
        FUZZ_CHECK(delivered + static_cast<std::size_t>(grouper.openByteCount()) == fed.size());

        FUZZ_CHECK(replyValues.size() == static_cast<int>(model.values.size()));
        for (auto it = replyValues.cbegin(); it != replyValues.cend(); ++it) {
            FUZZ_CHECK(it.key() == QLatin1String("PANRET") || it.key() == QLatin1String("TILTRET"));
            FUZZ_CHECK(it.value().size() == 4);
            for (const QChar c : it.value())
                FUZZ_CHECK(isLowerHex(c));
            FUZZ_CHECK(it.value() ==
                       spacedText(model.values[it.key().toStdString()]).remove(QLatin1Char(' ')));
        }
    }
    return 0;
}
