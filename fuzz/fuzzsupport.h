#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A broken invariant must end the run like a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fuzzFail(const char *file, int line, const char *condition)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzFail(__FILE__, __LINE__, #condition);                                              \
    } while (false)

// Input bytes as text. Mostly one byte per Latin-1 unit, so that hex digits, spaces and
// numbers are cheap to reach; the byte 0x01 takes the next two bytes (high first) as one
// UTF-16 unit, so units beyond Latin-1 and lone surrogates occur too.
inline QString fuzzText(const std::uint8_t *data, std::size_t size)
{
    QString text;
    text.reserve(static_cast<int>(size));
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01 && i + 2 < size) {
            text.append(QChar(static_cast<char16_t>((data[i + 1] << 8) | data[i + 2])));
            i += 2;
        } else {
            text.append(QChar(static_cast<char16_t>(data[i])));
        }
    }
    return text;
}

// Reads an input front to back, so that seed files can be written by hand; past the end
// every field reads as zero and every run of bytes as empty.
class InputReader
{
public:
    InputReader(const std::uint8_t *data, std::size_t size)
        : data(data)
        , size(size)
    {}

    std::size_t remaining() const { return size - position; }

    std::uint8_t u8() { return position < size ? data[position++] : 0; }

    // Multi-byte fields are big-endian, as written in the seed files.
    std::uint64_t unsignedField(int byteCount)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < byteCount; ++i)
            value = (value << 8) | u8();
        return value;
    }

    std::string bytes(std::size_t count)
    {
        count = count < remaining() ? count : remaining();
        std::string run(reinterpret_cast<const char *>(data + position), count);
        position += count;
        return run;
    }

    std::string rest() { return bytes(remaining()); }

private:
    const std::uint8_t *data;
    std::size_t size;
    std::size_t position = 0;
};

inline QString fuzzText(const std::string &bytes)
{
    return fuzzText(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}
