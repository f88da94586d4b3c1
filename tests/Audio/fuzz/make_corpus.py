#!/usr/bin/env python3
# Writes the seed corpus of param_block_fuzz.cpp into corpus/param_blocks.
# The first byte of each input picks the reader (see the fuzz target).
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "param_blocks")
os.makedirs(out, exist_ok=True)


def u32(*vs):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in vs)


def f64(*vs):
    return b"".join(struct.pack("<d", v) for v in vs)


def s(text):
    b = text.encode()
    return u32(len(b)) + b


def item(b):
    return u32(len(b)) + b


def block(tag, raw):
    size = u32(len(raw))
    return tag + size + u32(zlib.adler32(size)) + zlib.compress(raw, 5)


def preset(name, entries):
    body = s(name) + u32(len(entries))
    for k, v in entries:
        body += s(k) + item(v)
    return body


entry = s("audio.modMain.bypass-enable") + u32(1, 1, 0, 1, 1) + f64(0.0)
p1 = preset("f9c2:Default", [("bypass-enable", entry), ("mode-name", s("x") + u32(1, 1, 1, 1, 1, 1, 1) + s("User") + u32(1, 1))])
bank = s("Bank") + u32(2) + p1 + preset("f9c2:Empty", [])
# A 64 KiB raw item named 4,096 times: about a kilobyte compressed, 256 MiB
# if every reference were copied.
hostile = preset("f9c2:Hostile", [("blob", s("audio.modMain.blob") + u32(1, 1, 2, 1, 1, 1, 2) + item(bytes(65536))
                                   + u32(4096) + u32(*[1] * 4096))])

seeds = {
    "storage-number": b"\x00" + u32(1, 1, 0, 2, 2) + f64(1, 2) + u32(1) + f64(3),
    "storage-number-es3": b"\x01" + u32(1, 3, 0, 1, 1) + f64(1, 2, 3),
    "storage-version2": b"\x00" + u32(2, 1, 0, 0),
    "storage-groups-huge": b"\x00" + u32(1, 1, 0, 0x7FFFFFFF),
    "storage-count-huge": b"\x00" + u32(1, 1, 0, 1, 0x20000000) + f64(1),
    "storage-string": b"\x02" + u32(1, 1, 1, 1, 2, 1, 1) + s("L") + u32(2, 1) + s("R") + u32(1, 2, 1, 2),
    "storage-string-badid": b"\x02" + u32(1, 1, 1, 1, 1, 1, 1) + s("a") + u32(1, 7),
    "storage-string-dupid": b"\x02" + u32(1, 1, 1, 1, 2, 1, 1) + s("a") + u32(1, 1) + s("b") + u32(1, 1, 2, 1, 1),
    "storage-raw": b"\x03" + u32(1, 1, 2, 1, 1, 1, 2) + item(b"\x01\x02\x03") + u32(1, 1),
    "storage-raw-itemcount-huge": b"\x03" + u32(1, 1, 2, 1, 0x7FFFFFFF),
    "storage-raw-repeated": b"\x03" + u32(1, 1, 2, 1, 1, 1, 2) + item(b"\x01\x02") + u32(2, 1, 1),
    "value-number": b"\x04" + u32(1, 2, 2, 1, 2, 0, 0, 0) + f64(1, 2, 3, 4),
    "value-empty": b"\x04" + u32(0, 0, 0, 0, 1, 0, 0, 0),
    "value-whole": b"\x04" + u32(9999, 0, 2, 1, 1, 0, 1, 0) + f64(5, 6),
    "value-string": b"\x04" + u32(3, 1, 2, 0, 1, 1, 0, 0, 1, 2, 2, 1, 1) + s("s7") + u32(2, 1) + s("s9"),
    "value-string-missing": b"\x04" + u32(0, 0, 1, 0, 1, 1, 0, 0, 4, 0),
    "value-first-huge": b"\x04" + u32(0, 0x7FFFFFF0, 0x20, 0, 1, 0, 0, 0),
    "value-esize-huge": b"\x04" + u32(0, 0, 1, 0, 0x40000000, 0, 0, 0),
    "value-whole-gap": b"\x04" + u32(9999, 65535, 1, 0, 16, 0, 0, 0) + f64(*range(16)),
    "value-type3": b"\x04" + u32(0, 0, 1, 0, 1, 3, 0, 0),
    "value-raw-repeated": b"\x04" + u32(0, 0, 2, 0, 1, 2, 0, 0, 1, 1, 1, 1, 2) + item(b"abc"),
    "value-whole-raw-gap": b"\x04" + u32(9999, 65535, 1, 0, 1, 2, 0, 0, 1, 1, 1, 2) + item(bytes(4096)),
    "preset": b"\x05" + p1,
    "preset-count-huge": b"\x05" + s("n") + u32(0x7FFFFFFF),
    "preset-negative": b"\x05" + s("n") + u32(0xFFFFFFFF),
    "preset-item-huge": b"\x05" + s("n") + u32(1) + s("k") + u32(0xFFFFFFF0),
    "bank": b"\x06" + bank,
    "bank-count-huge": b"\x06" + s("Bank") + u32(0x7FFFFFFF),
    "bank-negative": b"\x06" + s("Bank") + u32(0x80000000),
    "bank-cut": b"\x06" + bank[:-3],
    "preset-compressed": b"\x07" + block(b"aprs", p1),
    "preset-compressed-bank-tag": b"\x07" + block(b"abnk", bank),
    "preset-compressed-repeated-item": b"\x07" + block(b"aprs", hostile),
    "bank-compressed": b"\x08" + block(b"abnk", bank),
    "bank-compressed-garbage": b"\x08" + block(b"abnk", b"\xff" * 40),
    "empty": b"",
    "selector-only": b"\x04",
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
print(len(seeds), "inputs written")
