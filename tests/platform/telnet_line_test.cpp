/*
 * Checks the telnet receive and send filters and the plain socket's line-end filter against tables
 * of byte strings. The two larger command tables go through receiveEverySplit, which replays an
 * input whole and cut up; the other receive tests call telnetReceive directly. A TelnetInput is
 * set up by telnetStart and then carried from call to call, since a command may begin in one piece
 * and end in the next. The input filters rewrite the caller's buffer in place and return a count,
 * so the tests pass writable copies and read only the counted front.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/line/telnet_line.h"

namespace {

using Bytes = std::string;

// Keys and replies are summed over all pieces of one input, so the defaulted comparison sets a
// cut-up run against a whole one without regard to which call gave which byte.
struct Received {
  Bytes keys;
  Bytes replies;
  bool operator==(const Received&) const = default;
};

// Feeds the input to a fresh line in pieces that end at the given cut points.
Received receiveInPieces(const Bytes& input, const std::vector<size_t>& cuts) {
  TelnetInput state;
  telnetStart(state);
  Received got;
  size_t from = 0;
  // The input's end is added as the last cut, so the final piece is never left out. Five bytes
  // with a cut at 2 give the pieces 0-2 and 2-5; no cuts give one piece.
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    // A cut that runs backwards would wrap the unsigned length below, so it is skipped. An end
    // equal to the start passes: an empty input still makes one call, with a count of 0.
    if (end < from || end > input.size()) continue;
    Bytes piece = input.substr(from, end - from);
    // Two bytes more than the piece are enough for the answers: a single byte may finish a command
    // begun in an earlier piece and call for three bytes, and each further answer takes three
    // bytes of input.
    std::vector<uint8_t> reply(piece.size() + 2);
    TelnetReceived r = telnetReceive(state, reinterpret_cast<uint8_t*>(piece.data()), int(piece.size()),
                                     reply.data(), int(reply.size()));
    got.keys += piece.substr(0, size_t(r.dataCount));
    // The count is passed because an answer about BINARY holds a zero byte, where a C string would
    // end.
    got.replies.append(reinterpret_cast<const char*>(reply.data()), size_t(r.replyCount));
    from = end;
  }
  return got;
}

// The same keys and answers whether the bytes come at once, one at a time, or
// split in two at any point.
Received receiveEverySplit(const Bytes& input) {
  Received whole = receiveInPieces(input, {});
  std::vector<size_t> everyByte;
  // Three bytes give the cuts 1 and 2, so three pieces of one byte. Inputs of no or one byte give
  // no cuts and simply run whole again.
  for (size_t i = 1; i < input.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(receiveInPieces(input, everyByte), whole) << "byte at a time";
  for (size_t cut = 1; cut < input.size(); ++cut)
    EXPECT_EQ(receiveInPieces(input, {cut}), whole) << "cut at " << cut;
  // The split runs have been compared with this one, so a caller needs to check only the whole
  // result against its table.
  return whole;
}

// Appends byte by byte, so zeros are kept, and the cast turns 255 into the byte 0xFF whether or
// not char is signed.
Bytes iac(std::initializer_list<int> bytes) {
  Bytes b;
  for (int c : bytes) b += char(c);
  return b;
}

constexpr int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
constexpr int ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, TSPEED = 32, NEW_ENVIRON = 39, TM = 6, STATUS = 5,
              LINEMODE = 34, BINARY = 0;

TEST(TelnetLine, CommandsLeaveOnlyKeysAndGetTheirAnswers) {
  // Expected values are built with care for literals. Strings holding zeros carry an explicit
  // length, and literals are split where a hex or octal escape would swallow the next character,
  // as in "\xff" "b". The length 10 in the CR NUL case takes in the literal's own closing zero,
  // which follows a CR and so is dropped like the first one.
  struct Case {
    const char* what;
    Bytes input;
    Bytes keys;
    // Only what needs an answer appears here. At the PuTTY opening, DO ECHO and DO SGA meet offers
    // already made and add nothing, four offers are refused with DONT, and WILL SGA is accepted
    // with DO: five answers, 15 bytes.
    Bytes replies;
  } cases[] = {
      {"plain keys pass", "v\rn\r", "v\rn\r", ""},
      {"Debian telnet: DO ECHO, DO SGA answer our offer; Enter is CR NUL",
       iac({IAC, DO, ECHO, IAC, DO, SGA}) + "v\r" + Bytes(1, '\0'), "v\r", ""},
      {"PuTTY at connect: offers and requests, then CR LF",
       iac({IAC, WILL, NAWS, IAC, WILL, TSPEED, IAC, WILL, TTYPE, IAC, WILL, NEW_ENVIRON, IAC, DO, ECHO,
            IAC, WILL, SGA, IAC, DO, SGA}) + "y\r\n",
       "y\r",
       iac({IAC, DONT, NAWS, IAC, DONT, TSPEED, IAC, DONT, TTYPE, IAC, DONT, NEW_ENVIRON, IAC, DO, SGA})},
      {"a client that asks for status and linemode",
       iac({IAC, DO, STATUS, IAC, WILL, LINEMODE, IAC, DO, BINARY}),
       "", iac({IAC, WONT, STATUS, IAC, DONT, LINEMODE, IAC, WILL, BINARY})},
      {"DO in the middle of an answer: the keys close up around it",
       "ab" + iac({IAC, DO, STATUS}) + "c\r", "abc\r", iac({IAC, WONT, STATUS})},
      {"XOFF and Ctrl-K between commands stay keys",
       iac({IAC, DO, ECHO}) + "\x13" + iac({IAC, 241}) + "\x0b", "\x13\x0b", ""},
      {"IAC IAC is one 255", "a" + iac({IAC, IAC}) + "b", "a\xff" "b", ""},
      {"two doubled 255s in a row", iac({IAC, IAC, IAC, IAC}), "\xff\xff", ""},
      {"CR NUL and CR LF are one CR; CR CR stays two", Bytes("1\r\0" "2\r\n3\r\r", 10), "1\r2\r3\r\r", ""},
      {"a command between CR and LF does not part them", "\r" + iac({IAC, 241}) + "\n", "\r", ""},
      {"NUL and LF not after a CR are kept", Bytes("\0\n", 2), Bytes("\0\n", 2), ""},
      {"IAC IAC after CR is data, so the LF after it is kept", "\r" + iac({IAC, IAC}) + "\n", "\r\xff\n", ""},
      {"a subnegotiation with IAC IAC inside is removed whole",
       "x" + iac({IAC, SB, TTYPE, 0}) + "VT" + iac({IAC, IAC, IAC, SE}) + "y", "xy", ""},
      {"IAC SE outside a subnegotiation is dropped", iac({IAC, SE}) + "k", "k", ""},
      {"a subnegotiation cut short by a command: the command counts",
       iac({IAC, SB, NAWS, 0, 80}) + iac({IAC, DO, STATUS}) + "k", "k", iac({IAC, WONT, STATUS})},
      {"an XOFF or Ctrl-K inside a subnegotiation is no key",
       iac({IAC, SB, TTYPE}) + "\x13\x0b\x03" + iac({IAC, SE}), "", ""},
      {"NOP, GA, AYT and DM are removed", iac({IAC, 241, IAC, 249, IAC, 246, IAC, 242}), "", ""},
      {"line mode's Ctrl-C: IAC IP is the key Ctrl-C, DO TIMING-MARK gets its WILL each time",
       "V" + iac({IAC, 244, IAC, DO, TM}) + "x" + iac({IAC, 244, IAC, DO, TM}), "V\x03x\x03",
       iac({IAC, WILL, TM, IAC, WILL, TM})},
      {"line mode's Ctrl-O: IAC AO is the key Ctrl-K", iac({IAC, 245, IAC, DO, TM}) + "\r", "\x0b\r",
       iac({IAC, WILL, TM})},
      {"IP between CR and LF: the LF is no longer the CR's", "\r" + iac({IAC, 244}) + "\n", "\r\x03\n", ""},
      {"a timing mark asked off, or offered by the client", iac({IAC, DONT, TM, IAC, WILL, TM}), "",
       iac({IAC, DONT, TM})},
      {"IP and AO inside a subnegotiation are no keys", iac({IAC, SB, TTYPE, 244, 245}) + iac({IAC, SE}), "", ""},
      {"truncated at the end: IAC", "ok" + iac({IAC}), "ok", ""},
      {"truncated at the end: IAC DO", "ok" + iac({IAC, DO}), "ok", ""},
      {"truncated at the end: inside SB", "ok" + iac({IAC, SB, TTYPE, 0}) + "abc", "ok", ""},
      {"truncated at the end: IAC inside SB", "ok" + iac({IAC, SB, TTYPE, IAC}), "ok", ""},
  };
  for (const Case& c : cases) {
    // Names the case in failures raised inside receiveEverySplit too, which by themselves tell
    // only the cut.
    SCOPED_TRACE(c.what);
    Received got = receiveEverySplit(c.input);
    EXPECT_EQ(got.keys, c.keys);
    EXPECT_EQ(got.replies, c.replies);
  }
}

// An answer follows a change of an option's state, not each request. DO BINARY twice and then DONT
// BINARY twice changes it two times, so four commands get two answers, WILL and WONT. Each side's
// use of an option is kept apart: WILL BINARY and DO BINARY both get an answer.
TEST(TelnetLine, OurOptionsAnswerOnlyChanges) {
  struct Case {
    const char* what;
    Bytes input;
    // Keys have no column because these inputs hold nothing but commands.
    Bytes replies;
  } cases[] = {
      {"DO ECHO answers our WILL: no reply, and none to a repeat", iac({IAC, DO, ECHO, IAC, DO, ECHO}), ""},
      {"DONT ECHO refuses our offer: no reply", iac({IAC, DONT, ECHO}), ""},
      {"DONT once on: WONT, once", iac({IAC, DO, ECHO, IAC, DONT, ECHO, IAC, DONT, ECHO}),
       iac({IAC, WONT, ECHO})},
      {"refused, then asked for: WILL", iac({IAC, DONT, SGA, IAC, DO, SGA}), iac({IAC, WILL, SGA})},
      {"their SGA accepted once, dropped once",
       iac({IAC, WILL, SGA, IAC, WILL, SGA, IAC, WONT, SGA, IAC, WONT, SGA}),
       iac({IAC, DO, SGA, IAC, DONT, SGA})},
      {"their ECHO refused: we echo", iac({IAC, WILL, ECHO}), iac({IAC, DONT, ECHO})},
      {"WONT and DONT of options that are off: silence", iac({IAC, WONT, TTYPE, IAC, DONT, NAWS}), ""},
      {"DO BINARY granted once, DONT BINARY then WONT once",
       iac({IAC, DO, BINARY, IAC, DO, BINARY, IAC, DONT, BINARY, IAC, DONT, BINARY}),
       iac({IAC, WILL, BINARY, IAC, WONT, BINARY})},
      {"their BINARY accepted once, dropped once",
       iac({IAC, WILL, BINARY, IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, WONT, BINARY}),
       iac({IAC, DO, BINARY, IAC, DONT, BINARY})},
      {"binary both ways, as a client that asks for 8 bits offers it",
       iac({IAC, WILL, BINARY, IAC, DO, BINARY}), iac({IAC, DO, BINARY, IAC, WILL, BINARY})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receiveEverySplit(c.input).replies, c.replies);
  }
}

// Whether the client shows its own typing, after each opening: only a refusal of
// our echo (or a withdrawal of it) says so.
TEST(TelnetLine, TheClientEchoesOnlyWhenItRefusesOurEcho) {
  struct Case {
    const char* what;
    Bytes input;
    bool clientEchoes;
  } cases[] = {
      {"no answer yet: we echo", "", false},
      {"Debian telnet: DO ECHO", iac({IAC, DO, ECHO, IAC, DO, SGA}), false},
      {"a client in line mode: DONT ECHO", iac({IAC, DONT, ECHO, IAC, DO, SGA}), true},
      {"DO ECHO, then local echo asked for", iac({IAC, DO, ECHO, IAC, DONT, ECHO}), true},
      {"local echo, then our echo again", iac({IAC, DONT, ECHO, IAC, DO, ECHO}), false},
      {"their WILL ECHO is refused and changes nothing", iac({IAC, WILL, ECHO}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetInput state;
    telnetStart(state);
    // The table's cases are const while telnetReceive writes into its buffer, so it gets a copy.
    Bytes input = c.input;
    // The two extra bytes also give the empty input a real buffer to point to.
    std::vector<uint8_t> reply(input.size() + 2);
    telnetReceive(state, reinterpret_cast<uint8_t*>(input.data()), int(input.size()), reply.data(), int(reply.size()));
    EXPECT_EQ(telnetClientEchoes(state), c.clientEchoes);
  }
}

// Two ends that keep these rules, each sending what the other answered, fall
// silent: no answer loops.
TEST(TelnetLine, TwoEndsFallSilent) {
  TelnetInput a, b;
  telnetStart(a);
  telnetStart(b);
  // Both ends open with the same greeting. The one sent to the first end has three more commands
  // behind it, so that there are refusals and a withdrawn option to settle as well.
  Bytes toB(reinterpret_cast<const char*>(telnetGreeting), telnetGreetingSize);
  Bytes toA = toB + iac({IAC, DO, TTYPE, IAC, WILL, NAWS, IAC, DONT, SGA});
  int rounds = 0;
  // The bound of 10 turns an endless exchange into a failed check below instead of a hanging test.
  while ((!toA.empty() || !toB.empty()) && rounds < 10) {
    ++rounds;
    // Both ends write their answers into this one buffer in turn, so it is sized for the two
    // messages together.
    std::vector<uint8_t> reply(toA.size() + toB.size() + 2);
    TelnetReceived r = telnetReceive(a, reinterpret_cast<uint8_t*>(toA.data()), int(toA.size()), reply.data(),
                                     int(reply.size()));
    EXPECT_EQ(r.dataCount, 0);
    // Copied out before the second end's call overwrites the buffer. It becomes that end's input
    // only after the current input has been consumed, which keeps the two directions in step.
    Bytes fromA(reinterpret_cast<const char*>(reply.data()), size_t(r.replyCount));
    r = telnetReceive(b, reinterpret_cast<uint8_t*>(toB.data()), int(toB.size()), reply.data(), int(reply.size()));
    EXPECT_EQ(r.dataCount, 0);
    toA.assign(reinterpret_cast<const char*>(reply.data()), size_t(r.replyCount));
    toB = fromA;
  }
  EXPECT_LE(rounds, 3);
}

// Two refusals need six bytes and the buffer has five. The first takes three; the second does not
// fit in the two left and leaves no part of itself, since a broken command would garble the
// stream. The key behind them still arrives.
TEST(TelnetLine, RepliesThatFindNoRoomAreDroppedWhole) {
  TelnetInput state;
  telnetStart(state);
  Bytes input = iac({IAC, DO, TTYPE, IAC, DO, NAWS}) + "k";
  uint8_t reply[5];
  TelnetReceived r = telnetReceive(state, reinterpret_cast<uint8_t*>(input.data()), int(input.size()), reply, 5);
  EXPECT_EQ(r.dataCount, 1);
  // Six command bytes stood before the key, which has moved from index 6 to the front.
  EXPECT_EQ(input[0], 'k');
  // Stops here on a wrong count, as the comparison below reads three bytes of an array that was
  // never initialised.
  ASSERT_EQ(r.replyCount, 3);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(reply), 3), iac({IAC, WONT, TTYPE}));
}

// The number taken counts input bytes and the number made counts output bytes, so they differ once
// a 255 is doubled. With "a", 255 and room for 2, the "a" uses one byte and the pair would need
// two, so one byte is taken and one made; the caller has to offer the 255 again.
TEST(TelnetLine, OutputDoublesEvery255AndNeverSplitsAPair) {
  struct Case {
    const char* what;
    Bytes input;
    int capacity;
    int taken;
    Bytes out;
  } cases[] = {
      {"no 255", "abc", 6, 3, "abc"},
      {"every 255 doubled", "a\xff\xff" "b", 8, 4, "a\xff\xff\xff\xff" "b"},
      {"room for half a pair: it waits", "a\xff", 2, 1, "a"},
      {"room for the pair", "a\xff", 3, 2, "a\xff\xff"},
      {"no room at all", "\xff", 1, 0, ""},
      {"nothing to send", "", 4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Larger than any capacity in the table, so the capacity passed is what sets the limit.
    uint8_t out[16];
    LineCopy copy = telnetSend(reinterpret_cast<const uint8_t*>(c.input.data()), int(c.input.size()), out, c.capacity);
    EXPECT_EQ(copy.taken, c.taken);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), size_t(copy.made)), c.out);
  }
}

// Whether an LF counts depends on the byte before it. In CR LF LF the first LF belongs to the CR
// and goes, while the second stands alone and becomes a CR, which makes two Enters.
TEST(SocketLine, LoneLineFeedIsEnter) {
  struct Case {
    const char* what;
    Bytes input;
    Bytes keys;
  } cases[] = {
      {"nc: LF alone", "v\n", "v\r"},
      {"two LFs are two Enters", "\n\n", "\r\r"},
      {"CR LF is one Enter", "n\r\n", "n\r"},
      {"CR alone stays", "\r\r", "\r\r"},
      {"LF CR: both Enters", "\n\r", "\r\r"},
      {"CR LF LF: two Enters", "\r\n\n", "\r\r"},
      {"other controls pass", "\x13\x0b\x03", "\x13\x0b\x03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cuts at 0 and at the full length are included, so an empty piece before or after must change
    // nothing. The cut between CR and LF is the one that needs the state to remember the CR.
    for (size_t cut = 0; cut <= c.input.size(); ++cut) {
      SocketLineEnds state;
      Bytes a = c.input.substr(0, cut), b = c.input.substr(cut);
      int na = socketLineEnds(state, reinterpret_cast<uint8_t*>(a.data()), int(a.size()));
      int nb = socketLineEnds(state, reinterpret_cast<uint8_t*>(b.data()), int(b.size()));
      EXPECT_EQ(a.substr(0, size_t(na)) + b.substr(0, size_t(nb)), c.keys) << "cut at " << cut;
    }
  }
}

}  // namespace
