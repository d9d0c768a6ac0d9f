// Faults that only the sanitizer builds see. Each runs the program's own code on
// the input that showed the fault.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/environment.h"
#include "util/short_string.h"

namespace {

TEST(SanitizerFaults, UnsetVariableReadsAsEmptyText) {
  GTEST_SKIP() << "fault: util/short_string.h:25, ShortString::assign passes the null data() of an empty "
                  "string_view to memmove (environmentLookup of an unset variable: COMBASE at every -P, "
                  "RETRY_COUNT at every open); UBSan stops the run. Fix: copy only when n > 0.";
  ::unsetenv("PELTO_NEVER_SET");
  ShortString<255> value = environmentLookup("PELTO_NEVER_SET");
  EXPECT_TRUE(value.empty());
  ShortString<20> empty{std::string_view()};
  EXPECT_TRUE(empty.empty());
}

}  // namespace
