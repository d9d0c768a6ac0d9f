#pragma once
// A pseudo-terminal pair that stands for the caller's end of a serial line, for
// tests and benchmarks: the program opens the slave by its path (COMDEVICE), the
// test holds the master.
#include <cstdint>

struct PtyPair {
  int master = -1;
  int keeper = -1;  // a slave descriptor held so that the master works before the program opens it
  char slavePath[64] = {};
};

// Opens a pair; the slave starts cooked (echo, line editing, output processing).
bool ptyOpen(PtyPair& pair);
// Reads what the master has, waiting at most timeoutMs for the first byte; 0 when
// nothing came, -1 when the slave side is gone.
int ptyRead(PtyPair& pair, char* buffer, int size, int timeoutMs);
bool ptyWrite(PtyPair& pair, const char* bytes, int count);
// Hangs up: the master closes.
void ptyCloseMaster(PtyPair& pair);
void ptyClose(PtyPair& pair);
// Raw settings on the slave, for writers other than the program (cat).
void ptyMakeRaw(PtyPair& pair);
// Whether the slave's settings are raw (no echo, no line editing, no output
// processing), as the line is while the program holds it.
bool ptySlaveIsRaw(const PtyPair& pair);
