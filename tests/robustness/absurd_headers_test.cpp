// Hand-made archives whose headers claim absurd sizes (near 2^31, negative) or
// have the longest name a header can hold, each through a whole call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/display/lh1_encoder.h"
#include "tests/robustness/scripted_session.h"

namespace {

constexpr uint16_t dateBits = (10 << 9) | (4 << 5) | 22;    // 04-22-90
constexpr uint16_t timeBits = (12 << 11) | (34 << 5) | 28;  // 12:34:56

struct Header {
  const char* method = "-lh0-";
  uint32_t packedSize = 0;  // as stored: 80000000h and above read as negative
  uint32_t originalSize = 0;
  std::string name = "A.TXT";
  int headerSize = -1;  // -1: 22 plus the name length
};

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
}

std::string member(const Header& h, std::string_view data, std::string_view extra = {}) {
  std::string out;
  int size = h.headerSize >= 0 ? h.headerSize : int(22 + h.name.size());
  out += char(uint8_t(size));
  out += char(0);  // checksum, never looked at
  out.append(h.method, 5);
  put32(out, h.packedSize);
  put32(out, h.originalSize);
  out += char(timeBits & 0xFF);
  out += char(timeBits >> 8);
  out += char(dateBits & 0xFF);
  out += char(dateBits >> 8);
  out += char(0x20);
  out += char(0);
  out += char(uint8_t(h.name.size()));
  out += h.name;
  out += "\x12\x34";  // crc, never looked at
  out += extra;
  out += data;
  return out;
}

// A small stored member that must still be found after the damaged one.
std::string nextMember() {
  Header h;
  h.name = "OK.TXT";
  h.packedSize = h.originalSize = 4;
  return member(h, "ok\r\n");
}

std::string line(const char* name, const char* length, const char* method = "-lh0-") {
  std::string text = name;
  text.resize(12, ' ');
  text += " ";
  // The length whole: longer ones take the blanks before the method, all but one.
  size_t digits = std::strlen(length);
  text += std::string(7 - std::min<size_t>(7, digits), ' ') + length;
  text += std::string(digits > 7 ? std::max<size_t>(1, 11 - std::min<size_t>(11, digits)) : 4, ' ');
  return text + method + "   04-22-90  12:34:56";
}

// The packed bytes of the -lh1- member of edge200.lzh: a line of 200 L, one of
// 201 M and "end", 410 bytes in all.
std::string edgeData() {
  std::string whole = readFileBytes(std::string(PELTO_FIXTURES) + "/edge200.lzh");
  return whole.substr(35, 28);
}

struct Case {
  const char* name;
  std::string archive;
  std::vector<std::string> listing;
  std::vector<std::string> shown;
  std::vector<std::string> absent;
  int actions;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  const std::string okLine = line("OK.TXT", "4");
  const std::string lLine = std::string(200, 'L') + "\r\n";
  {
    // Nothing after the stored bytes is reached: they claim the rest of the file.
    Header h{"-lh0-", 0x7FFFFFFF, 0x7FFFFFFF, "HUGE.TXT"};
    all.push_back({"stored sizes of 2^31 - 1", member(h, "first line\r\nsecond line\r\n") + nextMember(),
                   {line("HUGE.TXT", "2147483647")},
                   {"first line\r\nsecond line\r\n"},
                   {"Invalid file Header"},
                   2});
  }
  {
    Header good{"-lh0-", 4, 4, "GOOD.TXT"};
    Header bad{"-lh0-", 0x80000000u, 4, "BAD.TXT"};
    all.push_back({"packed size of -2^31 after a good member",
                   member(good, "hi\r\n") + member(bad, "xx\r\n") + nextMember(),
                   {line("GOOD.TXT", "4")},
                   {"Invalid file Header", "hi\r\n"},
                   {"BAD.TXT", "OK.TXT"},
                   2});
  }
  {
    Header bad{"-lh1-", 0xFFFFFFFFu, 0xFFFFFFFFu, "BAD.TXT"};
    all.push_back({"packed size of -1 first", member(bad, "xxxx") + nextMember(), {}, {"Invalid file Header"},
                   {"BAD.TXT", "File Name"}, 0});
  }
  {
    Header h{"-lh1-", 16, 0xFFFFFFFFu, "M1.TXT"};
    all.push_back({"-lh1- original size of -1 decodes nothing",
                   member(h, std::string(16, '\x55')) + nextMember(),
                   {line("M1.TXT", "-1", "-lh1-"), okLine},
                   // The view is the opening and the closing blank line, then the heading again.
                   {"Action? v [View]\r\n\r\n\r\n\r\n File Name", "ok\r\n"},
                   {"Invalid file Header", "not a text"},
                   4});
  }
  {
    Header h{"-lh1-", 16, 0x80000000u, "M2.TXT"};
    all.push_back({"-lh1- original size of -2^31 decodes nothing",
                   member(h, std::string(16, '\x55')) + nextMember(),
                   {line("M2.TXT", "-2147483648", "-lh1-"), okLine},
                   {"Action? v [View]\r\n\r\n\r\n\r\n File Name", "ok\r\n"},
                   {"Invalid file Header"},
                   4});
  }
  {
    // The 201st M would refuse the member before its packed data ends.
    std::vector<Lh1Code> codes;
    for (char c : lLine + "end") codes.push_back(literalCode(uint8_t(c)));
    Lh1Stream stream = encodeLh1(codes);
    Header h{"-lh1-", uint32_t(stream.bytes.size()), 0x7FFFFFFF, "EDGE.TXT"};
    all.push_back({"-lh1- original size of 2^31 - 1 ends with its packed data",
                   member(h, std::string(stream.bytes.begin(), stream.bytes.end())) + nextMember(),
                   {line("EDGE.TXT", "2147483647", "-lh1-"), okLine},
                   {lLine + "end", "ok\r\n"},
                   {"Invalid file Header", "not a text"},
                   4});
  }
  {
    // The claimed packed bytes are trusted: so many are left unfetched that the
    // 201st character of a line refuses the member.
    Header h{"-lh1-", 0x7FFFFFFF, 410, "EDGE.TXT"};
    all.push_back({"-lh1- packed size of 2^31 - 1 ends at the end of the file", member(h, edgeData()),
                   {line("EDGE.TXT", "410", "-lh1-")},
                   {lLine + std::string(200, 'M') + "\r\nThis is not a text file!\r\n"},
                   {"Invalid file Header"},
                   2});
  }
  {
    Header h{"-lh1-", 0, 0x7FFFFFFF, "ZERO.TXT"};
    all.push_back({"-lh1- without packed bytes and a huge original size", member(h, "") + nextMember(),
                   {line("ZERO.TXT", "2147483647", "-lh1-"), okLine},
                   {"Action? v [View]\r\n\r\n\r\n\r\n File Name", "ok\r\n"},
                   {"Invalid file Header"},
                   4});
  }
  {
    // 22 + 255 does not fit the size byte; the data still follows all 255 name bytes.
    Header h{"-lh0-", 6, 6, "longname" + std::string(247, 'x'), 255};
    all.push_back({"name of 255 bytes", member(h, "seen\r\n") + nextMember(),
                   {line("LONGNAMEXXXX", "6"), okLine},
                   {"seen\r\n", "ok\r\n"},
                   {"Invalid file Header"},
                   4});
  }
  {
    // An extended header: the bytes its size announces beyond the name are no data.
    Header h{"-lh0-", 6, 6, "EXT.TXT", 255};
    all.push_back({"header size of 255 with a short name",
                   member(h, "real\r\n", std::string(255 - 22 - 7, '\x01')) + nextMember(),
                   {line("EXT.TXT", "6"), okLine},
                   {"\r\nreal\r\n", "ok\r\n"},
                   {"Invalid file Header", "not a text"},
                   4});
  }
  {
    Header h{"-lh0-", 7, 7, "", 22};
    all.push_back({"empty name", member(h, "empty\r\n") + nextMember(),
                   {line("", "7"), okLine},
                   {"empty\r\n", "ok\r\n"},
                   {"Invalid file Header"},
                   4});
  }
  return all;
}

TEST(AbsurdHeaders, WholeCallsOverHandMadeArchives) {
  for (const Case& c : cases()) {
    SessionOptions options;
    options.options = {"-T1"};
    SessionResult r = runSession(c.archive, options);
    ASSERT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.sent.find("Time limit exceeded!"), std::string::npos) << c.name << "\n" << r.sent;
    EXPECT_TRUE(r.sent.ends_with("\r\nPelto:  Pelto v1.2 of 04-22-90\r\n")) << c.name;
    std::vector<std::vector<std::string>> shown = listings(r.sent);
    std::vector<std::string> listing = shown.empty() ? std::vector<std::string>{} : shown[0];
    EXPECT_EQ(listing, c.listing) << c.name << "\n" << r.sent;
    for (const std::string& text : c.shown) EXPECT_NE(r.sent.find(text), std::string::npos) << c.name << ": " << text << "\n" << r.sent;
    for (const std::string& text : c.absent) EXPECT_EQ(r.sent.find(text), std::string::npos) << c.name << ": " << text << "\n" << r.sent;
    EXPECT_EQ(r.actionQuestions, c.actions) << c.name << "\n" << r.sent;
    size_t where = 0;
    EXPECT_FALSE(holdsNonTextByte(r.sent, where)) << c.name << " at " << where;
  }
}

}  // namespace
