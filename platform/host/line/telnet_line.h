#pragma once
// Telnet on a caller's line, as a filter between the line's bytes and the serial
// driver: the driver's receive rules (XOFF, Ctrl-K, the end marker) must see only
// what the caller typed, never a byte of a command, and byte 255 of a member must
// reach the caller as itself.
//
// We offer ECHO (we echo, so the client does not) and SUPPRESS-GO-AHEAD (keys
// arrive one at a time), grant TRANSMIT-BINARY in each direction the client asks
// for or offers it (we send code page 437's bytes, and a caller may type them),
// and accept the client's SUPPRESS-GO-AHEAD; every other option is refused. A
// client that says DONT ECHO shows its own typing: ourEcho is then off, and the
// line editor's echo must not reach it (RFC 857). A client's WILL ECHO (it would
// echo what we send) is refused, as echoing both ways would loop. Answers follow
// the rule that ends every loop: a request for the state an option is already in
// gets no answer, and an answer is never answered. DO TIMING-MARK, which a client
// sends after an Interrupt Process to learn where the output after it begins, is
// answered WILL each time, and turns nothing on.
//
// No byte of a command or an option is ever a key, except two deliberate ones: a
// client in line mode sends its user's Ctrl-C as IAC IP and Ctrl-O as IAC AO, and
// these arrive as the keys Ctrl-C (03h, ends the call) and Ctrl-K (0Bh, stops the
// output).
//
// All of it works on the caller's buffers and a small state; a command split over
// reads goes on in the next call.
#include <cstdint>

#include "platform/host/line/line_copy.h"

constexpr uint8_t telnetIac = 255;
constexpr uint8_t telnetDont = 254;
constexpr uint8_t telnetDo = 253;
constexpr uint8_t telnetWont = 252;
constexpr uint8_t telnetWill = 251;
constexpr uint8_t telnetSb = 250;
constexpr uint8_t telnetAo = 245;
constexpr uint8_t telnetIp = 244;
constexpr uint8_t telnetSe = 240;
constexpr uint8_t telnetIpKey = 0x03;
constexpr uint8_t telnetAoKey = 0x0b;
constexpr uint8_t telnetOptionBinary = 0;
constexpr uint8_t telnetOptionEcho = 1;
constexpr uint8_t telnetOptionSuppressGoAhead = 3;
constexpr uint8_t telnetOptionTimingMark = 6;

// What the line sends before anything else: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD.
constexpr int telnetGreetingSize = 6;
extern const uint8_t telnetGreeting[telnetGreetingSize];

enum class TelnetOptionState : uint8_t { off, offered, on };

struct TelnetInput {
  uint8_t phase = 0;   // where in a command the last byte left us (telnet_line.cpp)
  uint8_t verb = 0;    // WILL, WONT, DO or DONT waiting for its option byte
  bool afterCr = false;  // the last data byte was CR: a NUL or LF next belongs to it
  TelnetOptionState ourEcho = TelnetOptionState::off;
  TelnetOptionState ourSuppressGoAhead = TelnetOptionState::off;
  TelnetOptionState theirSuppressGoAhead = TelnetOptionState::off;
  TelnetOptionState ourBinary = TelnetOptionState::off;    // we send binary
  TelnetOptionState theirBinary = TelnetOptionState::off;  // the client sends binary
};

// The client shows what its user types itself: it has refused our echo.
inline bool telnetClientEchoes(const TelnetInput& input) { return input.ourEcho == TelnetOptionState::off; }

// A new connection: the state for a line that has sent telnetGreeting.
void telnetStart(TelnetInput& input);

struct TelnetReceived {
  int dataCount;   // bytes left at the front of the buffer: the caller's keys
  int replyCount;  // bytes written to the reply buffer, to be sent to the client
};

// Takes every command out of bytes[0..count) in place: IAC IAC is one 255, CR NUL
// and CR LF are one CR, IAC IP is Ctrl-C and IAC AO Ctrl-K, IAC SB ... IAC SE (IAC
// IAC inside) and every other command are removed. Answers to negotiations go to
// reply; a reply buffer of count + 2 bytes always has room, and answers that find
// no room are dropped.
TelnetReceived telnetReceive(TelnetInput& input, uint8_t* bytes, int count, uint8_t* reply,
                             int replyCapacity);

// Output: every 255 doubled. Stops where the output is full, never between the
// two bytes of a doubled 255; 2 * count bytes of room take everything.
LineCopy telnetSend(const uint8_t* bytes, int count, uint8_t* out, int capacity);

// Socket lines, raw or telnet: Unix clients send LF alone for Enter. A lone LF
// becomes CR; an LF right after a CR is dropped, as the CR was the Enter.
struct SocketLineEnds {
  bool afterCr = false;
};
// In place; returns the bytes left.
int socketLineEnds(SocketLineEnds& state, uint8_t* bytes, int count);
