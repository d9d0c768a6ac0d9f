// Fuzz target: the telnet line's input filter, fed in pieces, against a plain
// model of where the commands are that reads the whole input at once. No key may
// come from inside a command, and no key may be lost; answers are whole
// negotiations, never more than the requests, never lost in a reply buffer of
// count + 2; and a client that negotiates what the input asks for falls silent
// with the line, both ends agreeing. Behind it, the socket
// line's Enter rule and the caller's UTF-8, which must never make a control of a
// byte that was not one.
//
// Input: one byte of choices (bits 0-3 the largest piece, 0 for the whole input
// at once; bits 4-7 seed the piece lengths), then the bytes from the client.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/line/line_charset.h"
#include "platform/host/line/telnet_line.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

constexpr uint8_t IAC = 255, SB = 250, SE = 240;

// The keys, read off the whole input at once (IAC IP and IAC AO among them as
// Ctrl-C and Ctrl-K); `negotiations` counts the
// complete WILL/WONT/DO/DONT commands, and `wishes` holds their verbs and options.
std::string modelKeys(const uint8_t* d, size_t n, int& negotiations, std::vector<uint8_t>& wishes) {
  std::string keys;
  bool afterCr = false;
  auto data = [&](uint8_t c) {
    if (afterCr && (c == 0 || c == '\n')) {
      afterCr = false;
      return;
    }
    afterCr = c == '\r';
    keys += char(c);
  };
  size_t i = 0;
  while (i < n) {
    if (d[i] != IAC) {
      data(d[i++]);
      continue;
    }
    if (i + 1 >= n) break;
    uint8_t c = d[i + 1];
    if (c == IAC) {
      data(IAC);
      i += 2;
    } else if (c >= 251) {
      if (i + 2 < n) {
        ++negotiations;
        wishes.push_back(c);
        wishes.push_back(d[i + 2]);
      }
      i += 3;
    } else if (c == SB) {
      // Up to IAC SE; IAC IAC stays inside; IAC and anything else is a command.
      size_t j = i + 2;
      for (;;) {
        while (j < n && d[j] != IAC) ++j;
        if (j + 1 >= n) {
          i = n;
          break;
        }
        if (d[j + 1] == IAC) {
          j += 2;
          continue;
        }
        i = d[j + 1] == SE ? j + 2 : j;
        break;
      }
    } else {
      // Line mode's Ctrl-C and Ctrl-O are the two commands that are keys.
      if (c == 244) data(0x03);
      if (c == 245) data(0x0b);
      i += 2;
    }
  }
  return keys;
}

struct Filtered {
  std::string keys;
  std::string replies;
};

Filtered filterInPieces(const uint8_t* d, size_t n, uint8_t choices, bool roomyReplies) {
  TelnetInput state;
  telnetStart(state);
  Filtered out;
  int largest = choices & 15;
  uint32_t seed = (choices >> 4) * 2654435761u + 1;
  std::vector<uint8_t> piece(n), reply(4 * n + 8);
  size_t at = 0;
  while (at < n) {
    size_t length = n - at;
    if (largest != 0) {
      seed = seed * 1103515245u + 12345u;
      size_t pick = 1 + (seed >> 16) % unsigned(largest);
      if (pick < length) length = pick;
    }
    for (size_t k = 0; k < length; ++k) piece[k] = d[at + k];
    int capacity = roomyReplies ? int(reply.size()) : int(length) + 2;
    TelnetReceived r = telnetReceive(state, piece.data(), int(length), reply.data(), capacity);
    if (r.dataCount < 0 || size_t(r.dataCount) > length || r.replyCount < 0 || r.replyCount > capacity)
      fail("counts");
    out.keys.append(reinterpret_cast<const char*>(piece.data()), size_t(r.dataCount));
    out.replies.append(reinterpret_cast<const char*>(reply.data()), size_t(r.replyCount));
    at += length;
  }
  return out;
}

void checkReplies(const std::string& replies, int negotiations) {
  if (replies.size() % 3 != 0) fail("a reply is not whole");
  for (size_t i = 0; i < replies.size(); i += 3)
    if (uint8_t(replies[i]) != IAC || uint8_t(replies[i + 1]) < 251) fail("a reply is not a negotiation");
  if (int(replies.size() / 3) > negotiations) fail("more answers than requests");
}

// A client that keeps the rules against loops (each end remembers what it asked
// for and takes the answer as an answer), wishing the negotiations of the input,
// talks to a new line until both fall silent; then both ends agree on every option.
enum Q : uint8_t { no, yes, wantNo, wantYes };

struct Client {
  Q mine[256] = {};    // options the client does (it sends WILL)
  Q theirs[256] = {};  // options the line does (the client sends DO)
  uint8_t agreeing;    // a bit per option (by its low 3 bits): grant what the line asks
  std::string out;

  void send(uint8_t verb, uint8_t option) { out += std::string{char(IAC), char(verb), char(option)}; }
  bool agrees(uint8_t option) const { return (agreeing >> (option & 7)) & 1; }

  void wish(uint8_t verb, uint8_t option) {
    Q& q = verb == 251 || verb == 252 ? mine[option] : theirs[option];
    bool on = verb == 251 || verb == 253;
    // A request only for a change, and none while one is waiting for its answer.
    if (q == (on ? no : yes)) {
      q = on ? wantYes : wantNo;
      send(verb, option);
    }
  }

  // WILL/WONT from the line are about its options; DO/DONT about the client's.
  void hear(uint8_t verb, uint8_t option) {
    // A timing mark is an answer that turns nothing on: the request is done.
    if (option == 6 && (verb == 251 || verb == 252) && theirs[6] == wantYes) {
      theirs[6] = no;
      return;
    }
    bool on = verb == 251 || verb == 253;
    bool aboutLine = verb == 251 || verb == 252;
    Q& q = aboutLine ? theirs[option] : mine[option];
    uint8_t grant = aboutLine ? 253 : 251, refuse = aboutLine ? 254 : 252;
    switch (q) {
      case no:
        if (on && agrees(option)) {
          q = yes;
          send(grant, option);
        } else if (on) {
          send(refuse, option);
        }
        break;
      case yes:
        if (!on) {
          q = no;
          send(refuse, option);
        }
        break;
      case wantNo:
        q = no;
        break;
      case wantYes:
        q = on ? yes : no;
        break;
    }
  }
};

void checkConversation(const std::vector<uint8_t>& wishes, uint8_t agreeing) {
  Client client;
  client.agreeing = agreeing;
  for (size_t i = 0; i + 1 < wishes.size(); i += 2) client.wish(wishes[i], wishes[i + 1]);
  for (int i = 0; i < telnetGreetingSize; i += 3) client.hear(telnetGreeting[i + 1], telnetGreeting[i + 2]);
  TelnetInput line;
  telnetStart(line);
  int rounds = 0;
  while (!client.out.empty()) {
    if (++rounds > 4) fail("answers go on and on");
    std::vector<uint8_t> bytes(client.out.begin(), client.out.end()), reply(bytes.size() + 2);
    client.out.clear();
    TelnetReceived r = telnetReceive(line, bytes.data(), int(bytes.size()), reply.data(), int(reply.size()));
    if (r.dataCount != 0) fail("a negotiation became a key");
    if (r.replyCount % 3 != 0) fail("a reply is not whole");
    for (int i = 0; i < r.replyCount; i += 3) client.hear(reply[size_t(i) + 1], reply[size_t(i) + 2]);
  }
  auto agree = [](TelnetOptionState line, Q client) {
    return (line == TelnetOptionState::on) == (client == yes) && line != TelnetOptionState::offered;
  };
  if (!agree(line.ourEcho, client.theirs[1]) || !agree(line.ourSuppressGoAhead, client.theirs[3]) ||
      !agree(line.theirSuppressGoAhead, client.mine[3]) || !agree(line.ourBinary, client.theirs[0]) ||
      !agree(line.theirBinary, client.mine[0]))
    fail("the ends disagree on an option we take");
  // BINARY is granted either way; ECHO and SUPPRESS-GO-AHEAD only as the line offers them.
  for (int option = 0; option < 256; ++option) {
    if (option > 1 && option != 3 && client.theirs[option] == yes) fail("the client thinks the line took an option");
    if (option != 0 && option != 3 && client.mine[option] == yes) fail("the client thinks the line let it take an option");
  }
}

int asciiCount(const uint8_t* bytes, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += bytes[i] < 128;
  return n;
}

void checkLineEndsAndCharset(std::string keys) {
  SocketLineEnds ends;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(keys.data());
  int count = socketLineEnds(ends, bytes, int(keys.size()));
  for (int i = 0; i < count; ++i)
    if (bytes[i] == '\n') fail("a line feed left on a socket line");
  int ascii = asciiCount(bytes, count);
  Utf8Input utf8;
  int half = count / 2;
  int kept = cp437FromUtf8(utf8, bytes, half);
  int keptLater = cp437FromUtf8(utf8, bytes + half, count - half);
  if (kept > half || keptLater > count - half) fail("UTF-8 made bytes");
  if (asciiCount(bytes, kept) + asciiCount(bytes + half, keptLater) != ascii) fail("UTF-8 made or lost a control");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* input = data + 1;
  size_t n = size - 1;
  int negotiations = 0;
  std::vector<uint8_t> wishes;
  std::string expected = modelKeys(input, n, negotiations, wishes);
  Filtered got = filterInPieces(input, n, data[0], false);
  if (got.keys != expected) fail("keys differ from the model of where commands are");
  Filtered roomy = filterInPieces(input, n, data[0], true);
  if (roomy.replies != got.replies) fail("a reply buffer of count + 2 lost an answer");
  Filtered whole = filterInPieces(input, n, 0, true);
  if (whole.keys != got.keys || whole.replies != got.replies) fail("pieces change the outcome");
  checkReplies(got.replies, negotiations);
  checkConversation(wishes, data[0]);
  checkLineEndsAndCharset(got.keys);
  return 0;
}
