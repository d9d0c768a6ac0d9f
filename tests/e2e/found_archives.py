"""Archives as a file area holds them, written at test time: a plain archive of
thirty stored members (levels 0 and 2) and an -lh5- one, the same behind a
program's own bytes (a self-extracting archive), with a damaged header or a cut
member in the middle, padded as an XMODEM download is; and single members that
once showed faults (a match past a refused line, a path too long, a length of
nine digits, a Mac OS member with its MacBinary header)."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures"))
from lzh_build import crc16, level0_header, level2_header  # noqa: E402
from crafted_members import single_symbol_block  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures")
UNIX_TIME = 0x386D4380  # 2000-01-01 00:00:00 UTC


def text_of(number):
    return b"".join(b"member %02d, line %d\r\n" % (number, k) for k in range(number % 4 + 1))


def stored(name, data, level, original=None, records=None, os_id=b"U"):
    size = len(data)
    if level == 0:
        return level0_header(b"-lh0-", name, size, size if original is None else original, crc16(data)) + data
    records = records if records is not None else [(0x00, b"\0\0"), (0x01, name)]
    return level2_header(b"-lh0-", size, size if original is None else original, crc16(data), records, UNIX_TIME,
                         os_id=os_id) + data


def newer_members():
    """The members of the fixture newer.lzh, its end byte left out: a stored one,
    a directory entry and an -lh5- member (DOC\\NEWS.TXT) of level 2."""
    with open(os.path.join(FIXTURES, "newer.lzh"), "rb") as f:
        data = f.read()
    assert data[-1] == 0
    return data[:-1]


def members(newer=True):
    """The thirty stored members, then newer.lzh's, as a list of byte strings;
    or (newer False) thirty of level 0 alone, for reading at level 0."""
    out = [stored(b"M%02d.TXT" % i, text_of(i), 2 if newer and i % 3 == 1 else 0) for i in range(30)]
    return out + [newer_members()] if newer else out


def archive(parts, end=b"\0"):
    return b"".join(parts) + end


def stub(size):
    """A program's own bytes: an MZ header, its messages (naming methods, as an
    unpacker's do) and code-like bytes."""
    message = b"MZ\x90\x00 LHA's SFX: extracting -lh5- and -lh0- members... -lh5- "
    body = bytearray((i * 37 + 11) & 0xFF for i in range(size))
    for at in range(0, max(0, size - len(message)), 8192):
        body[at:at + len(message)] = message
    return bytes(body[:size])


def damaged_header(parts, index):
    """The header of member `index` (level 0) with its checksum off by one."""
    parts = list(parts)
    header = bytearray(parts[index])
    assert header[20] == 0
    header[1] = (header[1] + 1) & 0xFF
    parts[index] = bytes(header)
    return parts


def bad_size_byte(parts, index):
    """The header of member `index` with a size byte of 1, which no level takes."""
    parts = list(parts)
    parts[index] = b"\x01" + parts[index][1:]
    return parts


def cut_member(parts, index, packed=1 << 30):
    """Member `index` (level 0) claims `packed` bytes of data, past the end."""
    parts = list(parts)
    header = bytearray(parts[index])
    assert header[20] == 0
    struct.pack_into("<I", header, 7, packed)
    header[1] = sum(header[2:2 + header[0]]) & 0xFF
    parts[index] = bytes(header)
    return parts


def xmodem(data):
    """Without its end byte, padded with 1Ah to a multiple of 128 bytes."""
    data = data[:-1] if data.endswith(b"\0") else data
    return data + b"\x1a" * (-len(data) % 128 or 128)


def packed_bits(bits):
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big")


def match_past_a_refused_line():
    """An -lh5- member of 455 "A": 199 literals, then one match of 256 bytes (a
    block each), no line feed."""
    packed = packed_bits(single_symbol_block(199, ord("A")) + single_symbol_block(1, 509))
    text = b"A" * 455
    return level0_header(b"-lh5-", b"A455.TXT", len(packed), len(text), crc16(text)) + packed, text


def long_directory():
    """A level-2 member whose directory record (700 bytes) is longer than the
    path the reader holds, with a file name and data."""
    data = b"the text of readme.txt\r\n"
    records = [(0x00, b"\0\0"), (0x02, b"d" * 699 + b"\xff"), (0x01, b"readme.txt")]
    return stored(b"", data, 2, records=records), data


def nine_digits():
    """A stored member that claims 123456789 bytes (its listing alone counts)."""
    return stored(b"BIG.TXT", b"big\r\n", 0, original=123456789)


def mac_member():
    """A Mac OS member holding a MacBinary file: its 128-byte header, the data
    fork padded to 128 bytes, and a resource fork."""
    fork = b"hello world\r\nfrom the data fork\r\n"
    resources = b"\x00\x01RSRC" * 20
    header = bytearray(128)
    header[1] = len(b"hello.txt")
    header[2:2 + 9] = b"hello.txt"
    header[65:73] = b"TEXTttxt"
    struct.pack_into(">II", header, 83, len(fork), len(resources))

    def padded(b):
        return b + bytes(-len(b) % 128)
    data = bytes(header) + padded(fork) + padded(resources)
    return stored(b"hello.txt", data, 2, os_id=b"m"), fork
