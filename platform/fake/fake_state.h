#pragma once
// State of the fake services, shared inside the platform room.
#include <cstdint>

#include "platform/idle.h"

extern bool fakeMode;
extern uint32_t fakeMilliseconds;
extern int fakeIdleCount;
extern int fakeBellCount;
extern FakeIdleHook fakeIdleHook;

int fakeBells();
