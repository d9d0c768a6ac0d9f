"""Crafted -lh5- members for end-to-end tests, written at test time: blocks whose
three codes each hold one symbol cost 52 bits and give 65536 matches of 256
bytes of the byte before (16 MiB), so a few packed bytes make gigabytes of one
byte. Level 0 holds sizes up to 4 GiB; level 2 with 64-bit sizes holds more."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures"))
from lzh_build import level0_header, level2_header  # noqa: E402

BLOCK_BYTES = 65536 * 256


def single_symbol_block(count, literal):
    """The bits of a block of `count` (1 to 65536) times one literal/length symbol,
    as a string of 0 and 1; a match (symbol 509, 256 bytes) is at distance 0."""
    bits = format(count & 0xFFFF, "016b")
    bits += "00000" + format(0, "05b")        # temporary code: one symbol
    bits += "000000000" + format(literal, "09b")  # literal/length code: one symbol
    bits += "0000" + format(0, "04b")         # position code (-lh5-): distance 0
    return bits


def run_of(byte, blocks):
    """Packed -lh5- data of `byte` followed by `blocks` x 16 MiB of it, and its size."""
    bits = single_symbol_block(1, byte) + single_symbol_block(0, 509) * blocks
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big"), 1 + blocks * BLOCK_BYTES


def level0(name, data, original, method=b"-lh5-"):
    return level0_header(method, name, len(data), original, 0) + data


def level2(name, data, original, method=b"-lh5-"):
    """A level-2 header with 64-bit sizes (extended header 42h) and a header CRC."""
    records = [(0x00, b"\0\0"), (0x01, name), (0x42, struct.pack("<QQ", len(data), original))]
    return level2_header(method, len(data), min(original, 0xFFFFFFFF), 0, records, 0x386D4380) + data


def write_archive(path, *members):
    with open(path, "wb") as f:
        f.write(b"".join(members) + b"\0")
