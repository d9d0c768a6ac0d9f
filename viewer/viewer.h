#pragma once
// The viewer: start-up, the command line, the flow over each archive and the
// member listing with its Skip / View / Quit question.
#include <cstdint>
#include <string_view>

#include "util/short_string.h"

// The whole run over the arguments (without the program name) on whatever
// platform is installed; returns the exit code.
int runPelto(int argumentCount, const char* const* arguments);

// The whole flow for one archive that exists.
void viewArchive(std::string_view name);

extern bool selectMode;                // false on the listing pass, true on the interactive pass
extern PathText archiveName;           // the archive of the current pass, whole
extern ShortString<20> memberFilespec; // the filespec of the current walk

void walkMembers();
