#pragma once
// Caller I/O: everything shown goes to the local screen and, with a port open, to
// the caller on the serial line (serial/serial.h); keys come from both. Also the
// line editor (the only place that waits for keys), the time limit, the page
// pause and the release of idle time.
#include <cstdint>
#include <string_view>

#include "serial/serial.h"
#include "util/short_string.h"

// ---- Mirrored output -------------------------------------------------------
void writeText(std::string_view text);
void writeLine(std::string_view text);
// Waits for the caller's queue to fall to 100 bytes, writes CR LF, counts the
// line, and takes one key typed locally into pendingKeys (Ctrl-K cancels).
void newLine();
// A line's text and its break in one write, the wait for room coming first.
void writeTextAndNewLine(std::string_view text);
void writeChar(char c);
// The echo of what was typed: to the caller only when its terminal does not show
// its typing itself (a telnet client that refused our echo).
void writeEcho(std::string_view text);
void writeSpaces(int16_t count);
// Ends the call once, with "\r\nCarrier lost!", when the carrier is gone.
void checkCarrier();
// A look at the call while a member is shown, between its line breaks: the time
// limit, the carrier and one local key, as at a line break. When the member has
// shown nothing since the last look (`silent`), a Ctrl-C typed ahead on either
// side ends the call too: the question that would take it may not come for long.
void checkCallWhileShowing(bool silent);
// One local key while output waits for room in the caller's queue: taken as at a
// line break, except that Ctrl-C ends the call there and then, since the question
// that would act on it may never come while the caller takes nothing.
void takeKeyDuringOutputWait();

// ---- Line input and command words ------------------------------------------
extern ShortString<255> pendingKeys;  // keys typed locally while output ran
extern ShortString<255> inputLine;    // the last line typed
extern ShortString<255> inputWord;    // the word taken from its front

// Reads one line into the target, at most `maximum` characters, echoing to both
// sides. Gives the one-character text endMarker once the call has ended. The
// answer starts a fresh page count, also after a Ctrl-K that came while it waited.
// A caller's escape sequence (ESC, then [ or O, parameter bytes 20h-3Fh, one final
// byte 40h-7Eh: cursor and function keys) is dropped whole; an ESC followed by any
// other byte is dropped alone, and the byte is taken as typed. Characters taken
// are 20h-7Eh and 80h-FEh but for 227 (E3h, the end marker); other codes drop.
// With no port open and no local keyboard nobody can answer: the call ends at
// once (nobodyToServe), with the reason noted for the end of the program.
void readLine(ShortString<255>& target, int16_t maximum);
// One key from the local keyboard. An extended key (0, then a scan code) is taken
// whole: Delete reads as 7Fh, every other one is dropped (false).
bool readLocalKey(uint8_t& key);
void showPrompt(std::string_view label, std::string_view question);
void askLine(std::string_view label, std::string_view question);
void readAndErase(int16_t width);
void eraseLine(int16_t count);
ShortString<255> takeWord(ShortString<255>& source);
void nextWord();

// ---- Time limit and page pause -----------------------------------------------
extern int16_t startMinute;
extern int16_t minutesLeft;
int16_t minuteOfDay();
// Minutes since startMinute, counted across midnight.
int16_t elapsedMinutes();
void checkTime();
void showMinutesLeft();
// True: stop what is being shown now.
bool pageCheck();
// Empties the rings and pendingKeys, takes startMinute, and registers the call's
// Ctrl-K, time-limit and idle handlers with the serial driver.
void startCallerIo();

// ---- Idle time ---------------------------------------------------------------
constexpr uint8_t multitaskerDesqview = 0;
constexpr uint8_t multitaskerDoubleDos = 1;
constexpr uint8_t multitaskerNone = 2;
constexpr uint8_t multitaskerUnknown = 3;
extern uint8_t multitaskerKind;
void detectMultitasker();
void releaseTimeSlice();
