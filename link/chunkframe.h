#pragma once

#include <QByteArray>
#include <QtGlobal>

// One 4107-byte firmware chunk frame:
//   0x73 | last-chunk flag | 0x20000 + image offset (4 bytes, big-endian) | 0x10 0x00 |
//   4096 data bytes padded with 0xFF | 24-bit sum of offsets 1..4103
namespace ChunkFrame {
constexpr int DataSize = 4096;
constexpr int FrameSize = 4107;
constexpr quint32 BaseAddress = 0x20000;
constexpr char LeadByte = 0x73;
} // namespace ChunkFrame

// data holds the image bytes of the chunk (at most 4096; any further bytes are ignored); the
// rest of the field is 0xFF. The address field carries the low 32 bits of 0x20000 + offset.
QByteArray buildChunkFrame(qint64 imageOffset, const QByteArray &data, bool lastChunk);
