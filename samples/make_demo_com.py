#!/usr/bin/env python3
"""Writes samples/src/DEMO.COM: a small DOS program (it prints a greeting and
ends) followed by the table of 16-bit numbers it carries, the same bytes every
time. Numbers below 2000h make every other byte a control code, so the viewer
counts enough of them to refuse the member long before a line of glyphs could be
shown; no byte is 0Ah (a line end) or 1Ah (the end of a text), which would show
a line or end the member before that.
usage: make_demo_com.py OUTPUT"""
import random
import struct
import sys

GREETING = b"Hello from the Pelto sample archive.\r$"
WORDS = 2960


def program():
    code_length = 2 + 3 + 2 + 2 + 2 + 2 + 2 + 3 + 2  # the instructions below
    greeting_at = 0x100 + code_length
    code = (b"\xb4\x09" + b"\xba" + struct.pack("<H", greeting_at) + b"\xcd\x21"  # mov ah,9; mov dx,greeting; int 21h
            + b"\xb2\x09" + b"\xfe\xc2" + b"\xb4\x02" + b"\xcd\x21"  # DL = 0Ah without the byte: mov dl,9; inc dl; ah=2
            + b"\xb8\x00\x4c" + b"\xcd\x21")  # mov ax,4C00h; int 21h
    assert len(code) == code_length
    return code + GREETING


def table():
    rng = random.Random(19900101)
    data = bytearray()
    while len(data) < WORDS * 2:
        word = struct.pack("<H", rng.randrange(0x2000))
        if 0x0A in word or 0x1A in word:
            continue
        data += word
    return bytes(data)


def main():
    data = program() + table()
    assert 0x0A not in data and 0x1A not in data
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
