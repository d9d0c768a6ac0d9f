#include "platform/host/line/telnet_line.h"

#include <cstring>

const uint8_t telnetGreeting[telnetGreetingSize] = {
    telnetIac, telnetWill, telnetOptionEcho, telnetIac, telnetWill, telnetOptionSuppressGoAhead,
};

namespace {

enum Phase : uint8_t {
  inData,
  afterIac,        // IAC seen
  awaitingOption,  // IAC WILL/WONT/DO/DONT seen
  inSubnegotiation,
  subnegotiationIac,  // IAC inside SB: IAC IAC stays inside, IAC SE ends it
};

struct Replies {
  uint8_t* bytes;
  int capacity;
  int count;
};

void answer(Replies& replies, uint8_t verb, uint8_t option) {
  if (replies.count + 3 > replies.capacity) return;
  replies.bytes[replies.count++] = telnetIac;
  replies.bytes[replies.count++] = verb;
  replies.bytes[replies.count++] = option;
}

// One of our own options asked on or off by the client (DO or DONT).
void ourOption(TelnetOptionState& state, bool wanted, uint8_t option, Replies& replies) {
  if (wanted) {
    // DO after our WILL is its answer; DO while off is a request we grant.
    if (state == TelnetOptionState::off) answer(replies, telnetWill, option);
    state = TelnetOptionState::on;
  } else {
    // DONT after our WILL is a refusal and needs no answer.
    if (state == TelnetOptionState::on) answer(replies, telnetWont, option);
    state = TelnetOptionState::off;
  }
}

// The client's options we accept: the state that tracks it, or null.
TelnetOptionState* theirOption(TelnetInput& input, uint8_t option) {
  if (option == telnetOptionSuppressGoAhead) return &input.theirSuppressGoAhead;
  if (option == telnetOptionBinary) return &input.theirBinary;
  return nullptr;
}

TelnetOptionState* ourOptionState(TelnetInput& input, uint8_t option) {
  if (option == telnetOptionEcho) return &input.ourEcho;
  if (option == telnetOptionSuppressGoAhead) return &input.ourSuppressGoAhead;
  if (option == telnetOptionBinary) return &input.ourBinary;
  return nullptr;
}

void negotiate(TelnetInput& input, uint8_t verb, uint8_t option, Replies& replies) {
  if (option == telnetOptionTimingMark && verb == telnetDo) {
    // A mark, not a state: every DO gets a WILL at once (a client that
    // flushes its output after an IP shows nothing until it comes), and
    // nothing stays on.
    answer(replies, telnetWill, option);
    return;
  }
  switch (verb) {
    case telnetDo:
    case telnetDont: {
      bool wanted = verb == telnetDo;
      if (TelnetOptionState* state = ourOptionState(input, option)) ourOption(*state, wanted, option, replies);
      else if (wanted) answer(replies, telnetWont, option);
      break;
    }
    case telnetWill: {
      TelnetOptionState* state = theirOption(input, option);
      if (state == nullptr) {
        answer(replies, telnetDont, option);
      } else if (*state != TelnetOptionState::on) {
        *state = TelnetOptionState::on;
        answer(replies, telnetDo, option);
      }
      break;
    }
    default: {  // WONT: only a change from on needs our word
      TelnetOptionState* state = theirOption(input, option);
      if (state != nullptr && *state == TelnetOptionState::on) {
        *state = TelnetOptionState::off;
        answer(replies, telnetDont, option);
      }
      break;
    }
  }
}

}  // namespace

void telnetStart(TelnetInput& input) {
  input = TelnetInput{};
  input.ourEcho = TelnetOptionState::offered;
  input.ourSuppressGoAhead = TelnetOptionState::offered;
}

TelnetReceived telnetReceive(TelnetInput& input, uint8_t* bytes, int count, uint8_t* reply,
                             int replyCapacity) {
  Replies replies{reply, replyCapacity, 0};
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    switch (input.phase) {
      case inData:
        if (c == telnetIac) {
          input.phase = afterIac;
          break;
        }
        if (input.afterCr && (c == 0 || c == '\n')) {
          input.afterCr = false;
          break;
        }
        input.afterCr = c == '\r';
        bytes[kept++] = c;
        break;
      case afterIac:
        if (c == telnetIac) {
          input.phase = inData;
          input.afterCr = false;
          bytes[kept++] = c;
        } else if (c >= telnetWill) {
          input.verb = c;
          input.phase = awaitingOption;
        } else if (c == telnetSb) {
          input.phase = inSubnegotiation;
        } else if (c == telnetIp || c == telnetAo) {
          // A client in line mode sends its user's Ctrl-C and Ctrl-O as these:
          // they are the keys that stop the call and the output here.
          input.phase = inData;
          input.afterCr = false;
          bytes[kept++] = c == telnetIp ? telnetIpKey : telnetAoKey;
        } else {
          input.phase = inData;  // NOP, GA, AYT, ... and a stray SE: dropped
        }
        break;
      case awaitingOption:
        input.phase = inData;
        negotiate(input, input.verb, c, replies);
        break;
      case inSubnegotiation:
        if (c == telnetIac) input.phase = subnegotiationIac;
        break;
      case subnegotiationIac:
        if (c == telnetIac) {
          input.phase = inSubnegotiation;
        } else if (c == telnetSe) {
          input.phase = inData;
        } else {
          // A subnegotiation cut short by another command: take that command,
          // rather than lose every key until some later IAC SE.
          input.phase = afterIac;
          --i;
        }
        break;
    }
  }
  return {kept, replies.count};
}

LineCopy telnetSend(const uint8_t* bytes, int count, uint8_t* out, int capacity) {
  int taken = 0, made = 0;
  while (taken < count && made < capacity) {
    // Text between 255s goes as one copy: nearly all of it.
    int left = count - taken < capacity - made ? count - taken : capacity - made;
    const void* iac = std::memchr(bytes + taken, telnetIac, size_t(left));
    int run = iac ? int(static_cast<const uint8_t*>(iac) - (bytes + taken)) : left;
    std::memcpy(out + made, bytes + taken, size_t(run));
    taken += run;
    made += run;
    if (!iac) continue;
    if (made + 2 > capacity) break;
    out[made++] = telnetIac;
    out[made++] = telnetIac;
    ++taken;
  }
  return {taken, made};
}

int socketLineEnds(SocketLineEnds& state, uint8_t* bytes, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    if (c == '\n') {
      bool enterAlreadyTaken = state.afterCr;
      state.afterCr = false;
      if (enterAlreadyTaken) continue;
      c = '\r';
    } else {
      state.afterCr = c == '\r';
    }
    bytes[kept++] = c;
  }
  return kept;
}
