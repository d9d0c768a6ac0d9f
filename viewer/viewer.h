#pragma once
// The viewer: start-up, the command line, the flow over each archive and the
// member listing with its Skip / View / Quit question.
#include <cstdint>
#include <string_view>

#include "platform/code_pages.h"
#include "util/short_string.h"

// The exit status of a run that ended because nobody could answer a question.
constexpr int exitNobodyToServe = 2;
// The whole run over the arguments (without the program name) on whatever
// platform is installed; returns the exit code.
int runPelto(int argumentCount, const char* const* arguments);

// The whole flow for one archive that exists.
void viewArchive(std::string_view name);

extern PathText archiveName;  // the archive of the current pass, whole

// The listing pass lists every member; the interactive pass asks Skip, View or
// Quit for each member it lists.
enum class MemberPass : uint8_t { listing, interactive };

// One walk over the open archive (archiveHandle) for the members that match the
// filespec.
void walkMembers(std::string_view filespec, MemberPass pass);

// LZHCHARSET: the code page of archives' names and text (cp437, cp850, latin1,
// cp1252, shift_jis, utf-8), or auto: chosen for each archive (the default with
// LZHMETHODS=all; cp437 otherwise, as ever). Read at start-up, after LZHMETHODS.
extern TextPage archivePageSetting;
extern bool archivePageAutomatic;
void chooseArchivePages();
// The page of the archive open on archiveHandle: the setting, or what auto
// finds in it (text_pages.cpp says how). Leaves the archive at its start.
TextPage archiveTextPage();

// Without LZHMETHODS=all: the walk met a header level or a method that reading
// every level and method would show. The archive is named once, on standard
// error at the end of the run.
void noteNewerFormats();
