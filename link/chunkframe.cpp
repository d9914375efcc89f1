#include "chunkframe.h"

#include <algorithm>

QByteArray buildChunkFrame(qint64 imageOffset, const QByteArray &data, bool lastChunk)
{
    constexpr int dataStart = 8;
    constexpr int sumStart = 1;
    constexpr int sumEnd = dataStart + ChunkFrame::DataSize; // first checksum byte

    QByteArray frame(ChunkFrame::FrameSize, char(0xFF));
    auto *out = reinterpret_cast<unsigned char *>(frame.data());

    // Unsigned arithmetic keeps the low 32 bits for any offset without signed overflow.
    const auto address =
        static_cast<quint32>(ChunkFrame::BaseAddress + static_cast<quint64>(imageOffset));
    out[0] = static_cast<unsigned char>(ChunkFrame::LeadByte);
    out[1] = lastChunk ? 0x01 : 0x00;
    out[2] = static_cast<unsigned char>(address >> 24);
    out[3] = static_cast<unsigned char>(address >> 16);
    out[4] = static_cast<unsigned char>(address >> 8);
    out[5] = static_cast<unsigned char>(address);
    out[6] = 0x10; // data field length 0x1000, high byte first
    out[7] = 0x00;

    // A chunk never carries more than the data field holds: surplus bytes are dropped
    // rather than written over the checksum.
    const int count = qMin(data.size(), ChunkFrame::DataSize);
    std::copy_n(data.constData(), count, frame.data() + dataStart);

    // At most 4103 * 0xFF, so the sum always fits the 24-bit field.
    quint32 sum = 0;
    for (int i = sumStart; i < sumEnd; ++i) {
        sum += out[i];
    }
    // Through the array itself: gcc -O3 misjudges writes through the raw pointer here.
    frame[sumEnd] = char(sum >> 16);
    frame[sumEnd + 1] = char(sum >> 8);
    frame[sumEnd + 2] = char(sum);
    return frame;
}
