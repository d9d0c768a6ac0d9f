#pragma once
// The host's line under the UART model: the device named by COMDEVICE, else the
// legacy /dev/ttyS0..3 by base address; a serial line or a pseudo-terminal.
#include "platform/uart.h"

extern const UartLine hostLine;

// How long an idle wait may sleep before the modem lines must be read again: a
// real serial line's carrier and CTS change without a byte or an event to wake
// anyone, so they are looked at twice a second; -1 for a line that wakes the wait
// itself (a pseudo-terminal's hang-up is seen by the line's thread), or none.
int hostLineWatchMilliseconds();
