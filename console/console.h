#pragma once
// The local console: the screen text driver that carries the program's standard
// output inside a scrolling window above the status line, cursor placement, the
// two colours, and the local keyboard. Columns and rows are counted from 1.
#include <cstdint>
#include <string_view>

constexpr uint8_t normalAttribute = 7;    // light grey on black
constexpr uint8_t reverseAttribute = 112; // black on light grey

void screenInit();
void resetWindow();
void setWindowBottom(int row);
void setCursor(int column, int row);
int cursorColumn();
void normalVideo();
void reverseVideo();
void scrollWindowUp();

int screenRows();
int windowBottom();
uint8_t textAttribute();

// The standard output bound to the screen: the text passes through the stream's
// 128-character buffer to screenWrite, and the write ends with a flush.
void writeStandardOutput(std::string_view text);

// Waits for a local key; an extended key gives 0, then its scan code.
uint8_t readKey();
bool keyPressed();
// False when no local key can ever come: no keyboard to wait for.
bool localKeyboardPresent();
// readKey gave the 0 of an extended key: its scan code is next. (Ctrl-Break is a
// 0 with no scan code behind it.)
bool scanCodeWaiting();
