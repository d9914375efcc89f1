#!/usr/bin/env python3
"""Writes the seed corpus fuzz/corpus/<target>/ from the known examples.

Each seed follows its target's input layout (see the comment at the top of
LLVMFuzzerTestOneInput); multi-byte fields are big-endian. Texts use one byte per
Latin-1 character, and 0x01 followed by two bytes for any other UTF-16 unit.

Usage: fuzz/make_corpus.py   (rewrites fuzz/corpus/)
"""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def unit(code):
    return b"\x01" + struct.pack(">H", code)


def hexcodec():
    return {
        "frame": b"FF 01 00 08 20 20 49",
        "compact": b"ff01",
        "leading-space": b" FF",
        "double-space": b"FF  01",
        "lone-last": b"FF0",
        "space-inside-pair": b"F F",
        "bad-digits": b"GG",
        "bad-low": b"0G",
        "bad-high": b"G0",
        "tab": b"FF\t01",
        "beyond-latin1": unit(0x4E2D) + unit(0x6587),
        "single-space": b" ",
    }


def grouper_read(protocol, hex_bytes):
    data = bytes.fromhex(hex_bytes)
    assert len(data) < 32 and protocol in (0, 1)
    return bytes([(len(data) << 3) | protocol]) + data


def replygrouper():
    pan_d = "FF 01 00 59 23 28 A5"
    return {
        "pan-in-two-reads": grouper_read(0, "FF 01 00") + grouper_read(0, "59 23 28 A5"),
        "two-pan-replies": grouper_read(0, pan_d + "FF 01 00 59 11 94 00"),
        "ten-bytes": grouper_read(0, pan_d + "FF 01 00"),
        "pelco-p-pan": grouper_read(1, "A0 00 00 59 23 28 AF 5D"),
        "pelco-d-tilt": grouper_read(0, "FF 01 00 5B 11 94 01"),
        "status-bytes": grouper_read(0, "82 80 87") + grouper_read(0, "01 02 03 80"),
        "p-to-d-switch": grouper_read(1, "FF 01 00 5B 11 94 01")
        + grouper_read(0, "11 22 FF 01 00 59 23 28 A5")
        + grouper_read(0, pan_d),
        "d-reply-under-p": grouper_read(1, pan_d + "82"),
    }


def setpoint():
    seeds = {}
    texts = {
        "pan-123.45": b"123.45", "truncated-12.34": b"12.34", "pan-360.01": b"360.01",
        "pan-360.02": b"360.02", "minus-0.01": b"-0.01", "minus-90": b"-90",
        "tilt-90.001": b"90.001", "tilt-0.001": b"0.001", "letters": b"abc", "nan": b"nan",
        "huge": b"1e400", "blanks": b" -45 ", "minus-zero": b"-0", "reply-8ca0": b"8ca0",
        "reply-2329": b"2329", "reply-ffff": b"ffff",
    }
    for i, (name, text) in enumerate(sorted(texts.items())):
        seeds[name] = bytes([1 if i % 3 else 255, i % 2]) + text
    seeds["protocol-2"] = bytes([1, 2]) + b"45"
    return seeds


def registry_value(name, data, value_type=1):
    units = name if isinstance(name, list) else [ord(c) for c in name]
    return (struct.pack(">H", len(units)) + b"".join(struct.pack(">H", u) for u in units)
            + struct.pack(">IH", value_type, len(data)) + data)


def registry_seed(flags, index, values, which=b"", sub_keys=0):
    out = bytes([flags | (len(values) << 4)])
    if (flags >> 2) & 3 == 3:
        out += bytes([len(which)]) + which
    out += struct.pack(">i", index) if flags & 0x80 else struct.pack(">b", index)
    out += struct.pack(">H", sub_keys)
    return out + b"".join(values)


def registry():
    com1 = registry_value("\\Device\\Serial0", "COM1\0".encode("utf-16-le"))
    key, value, other = 0, 1 << 2, 3 << 2
    return {
        "com1-value": registry_seed(value, 0, [com1]),
        "com1-key": registry_seed(key, 0, [com1]),
        "surplus-index": registry_seed(value, 1, [com1], sub_keys=1),
        "missing-key": registry_seed(0x01 | value, 0, []),
        "open-fails": registry_seed(0x02 | value, 0, [com1]),
        "other-selector": registry_seed(other, 0, [com1], which=b"port"),
        "name-256": registry_seed(key, 0, [registry_value("N" * 256, b"C\0\0\0")]),
        "name-255-data-256": registry_seed(
            value, 0, [registry_value("N" * 255, bytes(range(256)))]),
        "data-257": registry_seed(value, 0, [registry_value("x", b"\x80" * 257)]),
        "wide-name": registry_seed(key, 1, [com1, registry_value([0x4E2D, 0x0141], b"")]),
        "negative-index": registry_seed(0x80 | value, -1, [com1]),
    }


def chunk(offset, last, data):
    return struct.pack(">QB", offset & 0xFFFFFFFFFFFFFFFF, 1 if last else 0) + data


def chunkframe():
    return {
        "abc": chunk(0, True, b"abc"),
        "empty-image": chunk(0, True, b""),
        "second-chunk-full": chunk(4096, True, b"\x5a" * 4096),
        "surplus-data": chunk(0, False, bytes(4096) + b"\x11" * 100),
        "low-32-bits": chunk(0x100000000, True, b""),
        "largest-offset": chunk(0x7FFFFFFFFFFFFFFF, False, b"\xff\x00"),
        "negative-offset": chunk(-1, False, b"\x01"),
    }


def main():
    corpus = os.path.join(HERE, "corpus")
    shutil.rmtree(corpus, ignore_errors=True)
    targets = {"fuzz_hexcodec": hexcodec, "fuzz_replygrouper": replygrouper,
               "fuzz_setpoint": setpoint, "fuzz_registry": registry,
               "fuzz_chunkframe": chunkframe}
    for target, seeds in targets.items():
        os.makedirs(os.path.join(corpus, target))
        for name, data in seeds().items():
            with open(os.path.join(corpus, target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
