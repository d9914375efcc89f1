// The firmware chunk frame for any offset, flag and data: fixed size and layout, data then
// 0xFF fill, and a checksum that matches the sum recomputed here.
#include "chunkframe.h"
#include "fuzzsupport.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Input: image offset (8 bytes), last-chunk flag (lowest bit of one byte), then the data.
    InputReader input(data, size);
    const auto offset = static_cast<qint64>(input.unsignedField(8));
    const bool lastChunk = (input.u8() & 1) != 0;
    const std::string rest = input.rest();
    const QByteArray chunk(rest.data(), static_cast<int>(rest.size()));

    const QByteArray frame = buildChunkFrame(offset, chunk, lastChunk);
    FUZZ_CHECK(frame.size() == 4107);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame.constData());
    FUZZ_CHECK(bytes[0] == 0x73);
    FUZZ_CHECK(bytes[1] == (lastChunk ? 0x01 : 0x00));

    const auto address = static_cast<quint32>(static_cast<quint64>(offset) + 0x20000u);
    FUZZ_CHECK(bytes[2] == (address >> 24) && bytes[3] == ((address >> 16) & 0xFF) &&
               bytes[4] == ((address >> 8) & 0xFF) && bytes[5] == (address & 0xFF));
    FUZZ_CHECK(bytes[6] == 0x10 && bytes[7] == 0x00);

    const int carried = chunk.size() < 4096 ? chunk.size() : 4096;
    FUZZ_CHECK(frame.mid(8, carried) == chunk.left(carried));
    for (int i = 8 + carried; i < 8 + 4096; ++i)
        FUZZ_CHECK(bytes[i] == 0xFF);

    std::uint32_t sum = 0;
    for (int i = 1; i < 4104; ++i)
        sum += bytes[i];
    FUZZ_CHECK(sum < (1u << 24));
    FUZZ_CHECK(((std::uint32_t{bytes[4104]} << 16) | (std::uint32_t{bytes[4105]} << 8) |
                bytes[4106]) == sum);
    return 0;
}
