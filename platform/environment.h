#pragma once
// Environment lookup: the value of a variable, empty when it is not set.
#include "util/short_string.h"

ShortString<255> environmentLookup(const char* name);
// A variable that names a path (DROPFILE, COMDEVICE), whole; false when it is
// longer than a path can be (the value is then empty), as a cut one could name
// another file.
bool environmentLookupPath(const char* name, PathText& value);

// Sets a variable for every later lookup (the drop file's line, for the line that
// opens after it); an empty value removes it.
void environmentSet(const char* name, std::string_view value);
