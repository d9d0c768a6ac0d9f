// Until the file layer lands, no archive is found.
#include "files/files.h"
[[gnu::weak]] bool fileExists(std::string_view) { return false; }
