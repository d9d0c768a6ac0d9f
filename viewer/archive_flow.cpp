// The flow over one archive: the listing pass, the view question and the
// interactive pass.
#include "viewer/viewer.h"

bool selectMode = false;
ShortString<64> archiveName;
ShortString<20> memberFilespec;

void viewArchive(std::string_view) {}

void walkMembers() {}
