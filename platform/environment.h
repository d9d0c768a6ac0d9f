#pragma once
// Environment lookup: the value of a variable, empty when it is not set.
#include "util/short_string.h"

ShortString<255> environmentLookup(const char* name);
