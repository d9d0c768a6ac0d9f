#pragma once
// The host's line under the UART model: the device named by COMDEVICE, else the
// legacy /dev/ttyS0..3 by base address; a serial line or a pseudo-terminal.
#include "platform/uart.h"

extern const UartLine hostLine;
