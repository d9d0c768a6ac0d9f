#pragma once
// The result of a copy step of a line filter whose output may be longer than its
// input, into a fixed buffer.
struct LineCopy {
  int taken;  // input bytes used
  int made;   // output bytes written
};
