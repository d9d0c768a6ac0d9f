// Scripted failures of the DOS file services, so that tests can make a read or a
// seek fail at a chosen call. The table reaches the host's file calls through
// their fault hook, set at the first fault scheduled.
#include "platform/dos_files.h"
#include "platform/memory/memory.h"

namespace {

struct ScheduledFault {
  uint8_t function;
  uint16_t error;
  int skip;
  int count;
};

constexpr int faultCapacity = 8;
ScheduledFault faults[faultCapacity];
int faultCount = 0;
int calls[256];

bool takeFault(uint8_t function, uint16_t& error) {
  ++calls[function];
  if (faultCount == 0) return false;
  for (int i = 0; i < faultCount; ++i) {
    ScheduledFault& fault = faults[i];
    if (fault.function != function) continue;
    if (fault.skip > 0) {
      --fault.skip;
      return false;
    }
    error = fault.error;
    if (--fault.count == 0) {
      faults[i] = faults[--faultCount];
    }
    return true;
  }
  return false;
}

}  // namespace

void dosInjectFault(uint8_t function, uint16_t error, int skip, int count) {
  dosSetFaultHook(takeFault);
  if (faultCount < faultCapacity && count > 0) faults[faultCount++] = {function, error, skip, count};
}

void dosClearFaults() { faultCount = 0; }

void dosCountCalls() {
  dosSetFaultHook(takeFault);
  for (int& count : calls) count = 0;
}

int dosCallCount(uint8_t function) { return calls[function]; }
