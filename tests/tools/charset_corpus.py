#!/usr/bin/env python3
"""Writes a corpus of archives of real text in known code pages, for the tests
and the benchmark of LZHCHARSET=auto: the translated manual pages that Debian's
packages install under /usr/share/man/LANG/ (dpkg, apt, man-db, passwd, procps
and, where installed, manpages-fr, manpages-de, manpages-ja ...), stripped of
their markup and encoded at run time to code page 437, code page 850, ISO 8859-1,
Windows-1252, CP932 and UTF-8, beside generated code page 437 art, binaries taken
from /usr/bin and gzip files; headers of levels 0, 1 and 2 with the system bytes
that the page goes with (and some that it does not).

The choice of seed, texts and sizes is fixed, so the corpus is the same wherever
the same manual pages are installed. MANIFEST.tsv has one line per archive:
  archive  class  page  shown-right
where page is the page the archive was made in and shown-right every page in
which its names and text members show the same characters (cp437 text that uses
only letters code page 850 shares with it is right in either).
A folder without manual pages gets a MANIFEST.tsv with no archives.
usage: charset_corpus.py OUTPUT_DIR [SCALE [SEED]]   (SCALE multiplies the counts: 1; SEED: 26)"""
import gzip
import os
import random
import re
import struct
import sys
import textwrap
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from lzh_build import crc16, level0_header, level2_header  # noqa: E402

MAN = "/usr/share/man"
WESTERN = ["de", "fr", "es", "it", "nl", "sv", "fi", "da", "pt", "pt_BR"]
SHORT_LANGUAGES = ["fr", "de", "fi", "sv"]
PAGES = ["cp437", "cp850", "latin1", "cp1252", "shift_jis", "utf-8"]
CODEC = {"cp437": "cp437", "cp850": "cp850", "latin1": "latin-1", "cp1252": "cp1252",
         "shift_jis": "cp932", "utf-8": "utf-8"}


# ---- texts out of manual pages ------------------------------------------------

# groff's names of accented letters, as translators write them.
GROFF = {":a": "ä", ":o": "ö", ":u": "ü", ":A": "Ä", ":O": "Ö", ":U": "Ü", ":e": "ë", ":i": "ï", "oa": "å",
         "oA": "Å", "ss": "ß", "'e": "é", "`e": "è", "^e": "ê", "'a": "á", "`a": "à", "^a": "â", "'o": "ó",
         "`o": "ò", "^o": "ô", "'u": "ú", "`u": "ù", "^u": "û", "'i": "í", "^i": "î", ",c": "ç", "~n": "ñ",
         "'E": "É", "/o": "ø", "/O": "Ø", "ae": "æ", "AE": "Æ", "Fo": "«", "Fc": "»"}
ESCAPES = [
    (re.compile(r"\\\[u([0-9A-Fa-f]{4})\]"), lambda m: chr(int(m.group(1), 16))),
    (re.compile(r"\\(\((..)|\[(..)\])"), lambda m: GROFF.get(m.group(2) or m.group(3), m.group(0))),
    (re.compile(r"\\f(\[[^\]]*\]|\(..|.)"), ""), (re.compile(r"\\\*(\[[^\]]*\]|\(..|.)"), ""),
    (re.compile(r"\\\((aq|cq)"), "'"), (re.compile(r"\\\((lq|rq|dq)"), '"'), (re.compile(r"\\\((em|en|hy)"), "-"),
    (re.compile(r"\\\(.."), ""), (re.compile(r"\\\[[^\]]*\]"), ""), (re.compile(r"\\[&|^%:/,]"), ""),
    (re.compile(r"\\[-e]"), "-"), (re.compile(r"\\ "), " "), (re.compile(r"\\s[-+]?\d"), ""),
    (re.compile(r"\\[a-zA-Z]"), ""), (re.compile(r"\\\\"), r"\\"),
]


def roff_paragraphs(path):
    try:
        with gzip.open(path, "rb") as f:
            source = f.read().decode("utf-8")
    except (OSError, UnicodeDecodeError, EOFError):
        return []
    paragraphs, words = [], []
    for line in source.splitlines():
        if line.startswith((".", "'")):
            macro = line[1:].split(None, 1)
            keep = len(macro) == 2 and macro[0] in ("B", "I", "BR", "IR", "RB", "BI", "IB", "SH", "SS", "TP", "IP")
            if not keep or macro[0] in ("SH", "SS", "TP", "IP"):
                if words:
                    paragraphs.append(" ".join(words))
                words = []
            if keep:
                line = macro[1].replace('"', "")
            else:
                continue
        for pattern, replacement in ESCAPES:
            line = pattern.sub(replacement, line)
        line = line.strip()
        if line:
            words.append(line)
        elif words:
            paragraphs.append(" ".join(words))
            words = []
    if words:
        paragraphs.append(" ".join(words))
    return [p for p in paragraphs if len(p) > 20]


def pages_of(language):
    folder = os.path.join(MAN, language)
    paths = []
    for root, _, files in os.walk(folder):
        paths += [os.path.join(root, f) for f in files if f.endswith(".gz")]
    return sorted(paths)


def wrap(paragraph, japanese):
    if not japanese:
        return textwrap.wrap(paragraph, 72) or [""]
    # Japanese has no blanks to break at: 36 characters a line, as an editor would.
    return [paragraph[i:i + 36] for i in range(0, len(paragraph), 36)]


def text_pieces(language):
    """Every page of the language as a list of wrapped lines (paragraphs apart)."""
    japanese = language == "ja"
    out = []
    for path in pages_of(language):
        lines = []
        for p in roff_paragraphs(path):
            lines += wrap(p, japanese) + [""]
        if lines:
            out.append(lines)
    return out


def take(pieces, rng, low, high):
    """Lines from one page, from a random line on, between low and high characters."""
    for _ in range(50):
        lines = rng.choice(pieces)
        start = rng.randrange(len(lines))
        text = ""
        for line in lines[start:]:
            if len(text) + len(line) + 2 > high:
                break
            text += line + "\r\n"
        # Some translations hold UTF-8 read as Latin-1 ("Ã¡" for "á"): no text of a page.
        # and control codes of Latin-1 that went the same way.
        if re.search("[\u00c2\u00c3][\u0080-\u00bf]|[\u0080-\u009f]", text):
            continue
        if len(text) >= low and any(ord(c) > 127 for c in text):
            return text
    return None


def simplify(text, codec):
    """What a writer in that page would have typed: characters it lacks lose their
    accents, then become ASCII stand-ins."""
    out = []
    for c in text:
        try:
            c.encode(codec)
            out.append(c)
            continue
        except UnicodeEncodeError:
            pass
        bare = "".join(x for x in unicodedata.normalize("NFKD", c) if not unicodedata.combining(x))
        try:
            bare.encode(codec)
            out.append(bare)
        except UnicodeEncodeError:
            out.append({"\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"', "\u2013": "-", "\u2014": "-",
                        "\u2026": "..."}.get(c, "?"))
    return "".join(out)


def encode(text, page):
    return simplify(text, CODEC[page]).encode(CODEC[page])


# ---- what a page shows ------------------------------------------------------

def shown(data, page):
    """The characters a page shows for the bytes, as the viewer shows them
    (what it has no character for is '?')."""
    if page == "latin1":
        return "".join(chr(b) if b < 0x80 or b >= 0xA0 else "?" for b in data)
    return data.decode(CODEC[page], errors="replace").replace("\ufffd", "?")


def right_pages(texts, page):
    want = [shown(t, page) for t in texts]
    return [p for p in PAGES if [shown(t, p) for t in texts] == want]


# ---- archives -------------------------------------------------------------------

def level1_header(method, name, packed, original, crc, os_id, dos_time=0x6496, dos_date=0x1496):
    body = method + struct.pack("<IIHHBB", packed, original, dos_time, dos_date, 0x20, 1)
    body += bytes([len(name)]) + name + struct.pack("<H", crc) + os_id + struct.pack("<H", 0)
    return bytes([len(body), sum(body) & 0xFF]) + body


def member(level, name, data, os_id):
    crc = crc16(data)
    if level == 0:
        return level0_header(b"-lh0-", name, len(data), len(data), crc) + data
    if level == 1:
        return level1_header(b"-lh0-", name, len(data), len(data), crc, os_id) + data
    records = [(0x00, b"\x00\x00"), (0x01, name)]
    return level2_header(b"-lh0-", len(data), len(data), crc, records, 946729830, os_id) + data


def archive(members, level, os_id):
    return b"".join(member(level, n, d, os_id) for n, d in members) + b"\x00"


# ---- generated code page 437 art -----------------------------------------------

def art(rng):
    kind = rng.randrange(4)
    width = rng.randrange(20, 60)
    title = rng.choice(["MAIN MENU", "Files", "The BBS", "Downloads", "Welcome", "Door games"])
    lines = []
    if kind == 0:  # a frame, double or single
        tl, h, tr, v, bl, br = rng.choice(["╔═╗║╚╝", "┌─┐│└┘", "╒═╕│╘╛", "╓─╖║╙╜"])
        lines.append(tl + h * width + tr)
        for item in range(rng.randrange(2, 8)):
            label = " %d. %s %d" % (item + 1, title, item)
            lines.append(v + label.ljust(width) + v)
        lines.append(bl + h * width + br)
    elif kind == 1:  # blocks and shades
        for _ in range(rng.randrange(3, 9)):
            lines.append("".join(rng.choice("█▓▒░▄▀▌▐ ") * rng.randrange(1, 6) for _ in range(width // 4)))
        lines.append("  " + title)
    elif kind == 2:  # a dotted menu
        for item in range(rng.randrange(3, 10)):
            dots = rng.choice("∙·.")
            label = "%s %d" % (title, item)
            lines.append(" " + label + " " + dots * (width - len(label)) + " [%c]" % "ABCDEFGHIJ"[item])
        lines.append(" " + "─" * width)
    else:  # ANSI colour over blocks, a few escapes as an editor left them
        for row in range(rng.randrange(3, 7)):
            colour = 31 + row % 7
            lines.append("\x1b[1;%dm" % colour + "▄" * (width // 2) + "\x1b[0m " + title + " " + "▀" * 4)
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


# ---- the classes ----------------------------------------------------------------

def binary(rng):
    kind = rng.randrange(3)
    if kind == 0:
        candidates = sorted(os.listdir("/usr/bin"))
        for _ in range(20):
            path = os.path.join("/usr/bin", rng.choice(candidates))
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    data = f.read(rng.randrange(4096, 20000))
                if data.startswith(b"\x7fELF"):
                    return b"PROGRAM.EXE", data
    if kind == 1:
        pages = pages_of("ja") or pages_of("fr")
        with open(rng.choice(pages), "rb") as f:
            return b"MANUAL.GZ", f.read()
    # A small picture: a PNG's signature and chunks of noise.
    noise = bytes(rng.randrange(256) for _ in range(rng.randrange(2000, 6000)))
    return b"PICTURE.PNG", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + noise


ACCENTED_NAMES = ["GÉNÉRAL.TXT", "ÉTÉ.DOC", "MÜLLER.TXT", "SCHÖN.TXT", "BRÄNDÉ.TXT", "ÅRSBOK.TXT", "CAFÉ.TXT",
                  "ÉLÈVE.TXT", "NOËL.TXT", "FÖRSÄLJ.TXT", "KÄYTTÖ.TXT", "ÜBER.TXT", "GRÜSSE.TXT", "ÇA.TXT",
                  "NIÑO.TXT", "AÑO.TXT", "DÉJÀ.TXT", "ÉCOLE.TXT", "RÉSUMÉ.TXT", "MÄRCHEN.TXT"]
JAPANESE_NAMES = ["説明書.TXT", "はじめに.TXT", "使い方.DOC", "テキスト.TXT", "読んでね.TXT", "日本語.TXT",
                  "マニュアル.TXT", "注意事項.TXT", "変更点.TXT", "ゲーム.DOC"]


def build(out, scale, seed):
    rng = random.Random(seed)
    western = {lang: text_pieces(lang) for lang in WESTERN}
    western = {lang: p for lang, p in western.items() if p}
    japanese = text_pieces("ja")
    rows = []
    if not western or not japanese:
        return rows

    def western_text(low, high, languages=None):
        langs = [lang for lang in (languages or list(western)) if lang in western]
        while True:
            t = take(western[rng.choice(langs)], rng, low, high)
            if t:
                return t

    def japanese_text(low, high):
        while True:
            t = take(japanese, rng, low, high)
            if t:
                return t

    def add(cls, page, members, level, os_id, check=None):
        """members: (unicode name or bytes, unicode text or bytes, voting)."""
        encoded, texts = [], []
        for name, text, voting in members:
            n = name if isinstance(name, bytes) else encode(name, page)
            d = text if isinstance(text, bytes) else encode(text, page)
            encoded.append((n, d))
            texts.append(n)
            if voting:
                texts.append(d)
        if not any(b >= 0x80 for t in texts for b in t):
            return  # nothing high reaches the caller: any page is right
        number = len(rows) + 1
        file = "%s-%04d.lzh" % (cls, number)
        with open(os.path.join(out, file), "wb") as f:
            f.write(archive(encoded, level, os_id))
        rows.append((file, cls, page, ",".join(right_pages(texts, page))))

    def n(count):
        return max(1, int(count * scale))

    def level_os(choices):
        level = rng.choice([0, 1, 2])
        return level, rng.choice(choices) if level else b"M"

    for _ in range(n(40)):
        level, os_id = level_os([b"M", b"M", b"W"])
        add("cp437-text", "cp437", [("README.TXT", western_text(1500, 6000), True)], level, os_id)
    for _ in range(n(30)):
        level, os_id = level_os([b"M"])
        members = [("MENU%d.ANS" % i, art(rng), True) for i in range(rng.randrange(1, 4))]
        add("cp437-art", "cp437", members, level, os_id)
    for _ in range(n(30)):
        level, os_id = level_os([b"M", b"W"])
        add("cp850-text", "cp850", [("LEEME.TXT", western_text(1500, 6000), True)], level, os_id)
    for _ in range(n(30)):
        level = rng.choice([1, 2])
        add("amiga-latin1", "latin1", [("ReadMe", western_text(800, 5000), True),
                                       ("Dokument.txt", western_text(300, 3000), True)][:rng.randrange(1, 3)],
            level, b"A")
    for _ in range(n(40)):
        level, os_id = level_os([b"M", b"W"])
        members = [("README.TXT", japanese_text(800, 6000), True)]
        if rng.randrange(2):
            members.append((rng.choice(JAPANESE_NAMES), japanese_text(300, 3000), True))
        add("sjis-text", "shift_jis", members, level, os_id)
    for _ in range(n(40)):
        level, os_id = level_os([b"M", b"W"])
        name, data = binary(rng)
        members = [(name, data, False), ("README.TXT", japanese_text(500, 4000), True)]
        rng.shuffle(members)
        add("sjis-beside-binary", "shift_jis", members, level, os_id)
    for page in ("latin1", "cp1252"):
        for _ in range(n(30)):
            level, os_id = level_os([b"M", b"W"])
            text = western_text(1000, 5000)
            if page == "cp1252":
                # Windows' own: typographic quotes and dashes, an ellipsis, the euro.
                text = text.replace(" - ", " \u2013 ").replace("...", "\u2026")
                text = re.sub(r'"([^"]*)"', "\u201c\\1\u201d", text)
                text = re.sub(r"(\w)'(\w)", "\\1\u2019\\2", text) + "Prix : 25 \u20ac\r\n"
            add("%s-dos" % page, page, [("LISEZMOI.TXT", text, True)], level, os_id)
    for page in ("cp437", "latin1"):
        for _ in range(n(300)):
            level, os_id = level_os([b"M"] if page == "cp437" else [b"M", b"W", b"U"])
            add("short-%s" % page, page, [("NOTE.TXT", western_text(200, 700, SHORT_LANGUAGES), True)], level, os_id)
    for _ in range(n(30)):
        level, os_id = level_os([b"M"])
        names = rng.sample(ACCENTED_NAMES, rng.randrange(1, 4))
        members = [(nm, "Plain text, nothing accented.\r\n" if rng.randrange(2) else western_text(200, 2000), True)
                   for nm in names]
        add("cp437-names", "cp437", members, level, os_id)
    for _ in range(n(20)):
        level, os_id = level_os([b"M", b"W"])
        names = rng.sample(JAPANESE_NAMES, rng.randrange(1, 4))
        add("sjis-names", "shift_jis", [(nm, "Plain text.\r\n", True) for nm in names], level, os_id)
    for _ in range(n(30)):
        level = rng.choice([1, 2])
        if rng.randrange(3) == 0:
            members = [("日本語の説明.txt", japanese_text(300, 4000), True)]
        else:
            members = [("résumé-%d.txt" % rng.randrange(100), western_text(300, 4000), True)]
        add("utf8", "utf-8", members, level, b"U")
    return rows


def main():
    out = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        if old.endswith(".lzh"):
            os.remove(os.path.join(out, old))
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 26
    rows = build(out, scale, seed)
    with open(os.path.join(out, "MANIFEST.tsv"), "w") as f:
        f.write("# archive\tclass\tpage\tshown-right\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    print("%d archives in %s" % (len(rows), out))


if __name__ == "__main__":
    main()
