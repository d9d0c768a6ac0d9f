// Faults that only the sanitizer builds see. Each runs the program's own code on
// the input that showed the fault.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/environment.h"
#include "util/short_string.h"

namespace {

TEST(SanitizerFaults, UnsetVariableReadsAsEmptyText) {
  // An unset variable is an empty view whose data() is null: nothing may be copied from it.
  ::unsetenv("PELTO_NEVER_SET");
  ShortString<255> value = environmentLookup("PELTO_NEVER_SET");
  EXPECT_TRUE(value.empty());
  ShortString<20> empty{std::string_view()};
  EXPECT_TRUE(empty.empty());
}

}  // namespace
