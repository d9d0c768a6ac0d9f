#pragma once
// The corpus of tests/tools/charset_corpus.py as the test and the benchmark read
// it: its manifest, and a tally of the pages auto chose, class by class.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_pages.h"

struct CorpusArchive {
  std::string file, cls, page;
  std::vector<std::string> right;  // every page that shows it as written
};

// The corpus the build made, or the one PELTO_CHARSET_CORPUS names (made by
// charset_corpus.py with other counts or seed).
inline std::string charsetCorpusFolder() {
  const char* other = std::getenv("PELTO_CHARSET_CORPUS");
  return other && *other ? other : PELTO_CHARSET_CORPUS;
}

inline std::vector<CorpusArchive> readCharsetCorpus(const std::string& folder) {
  std::vector<CorpusArchive> out;
  std::ifstream in(folder + "/MANIFEST.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    CorpusArchive a;
    std::string right;
    std::getline(fields, a.file, '\t');
    std::getline(fields, a.cls, '\t');
    std::getline(fields, a.page, '\t');
    std::getline(fields, right, '\t');
    std::istringstream pages(right);
    for (std::string p; std::getline(pages, p, ',');) a.right.push_back(p);
    out.push_back(a);
  }
  return out;
}

// The manifest's names of the pages.
inline const char* textPageName(TextPage page) {
  static const char* const names[] = {"cp437", "latin1", "shift_jis", "utf-8", "cp850", "cp1252"};
  return int(page) < int(sizeof names / sizeof names[0]) ? names[int(page)] : "?";
}

struct CorpusTally {
  struct Counts {
    int right = 0, total = 0;
    std::map<std::string, int> chosen;
  };
  std::map<std::string, Counts> classes;
  int right = 0, total = 0;

  // True when the page shows the archive as written.
  bool add(const CorpusArchive& a, TextPage chosen) {
    std::string name = textPageName(chosen);
    bool ok = false;
    for (const std::string& p : a.right) ok = ok || p == name;
    Counts& c = classes[a.cls];
    ++c.chosen[name];
    c.total += 1;
    c.right += ok;
    total += 1;
    right += ok;
    return ok;
  }

  // One row per class: how many were shown right, and the pages chosen.
  std::string table() const {
    static const char* const pages[] = {"cp437", "cp850", "latin1", "cp1252", "shift_jis", "utf-8"};
    std::string out = "class                 right   cp437   cp850  latin1  cp1252 shift_jis   utf-8\n";
    char row[256];
    for (const auto& [name, c] : classes) {
      std::snprintf(row, sizeof row, "%-18s %4d/%-4d", name.c_str(), c.right, c.total);
      out += row;
      for (const char* p : pages) {
        auto at = c.chosen.find(p);
        std::snprintf(row, sizeof row, " %*d", std::string(p) == "shift_jis" ? 9 : 7, at == c.chosen.end() ? 0 : at->second);
        out += row;
      }
      out += "\n";
    }
    std::snprintf(row, sizeof row, "all                %4d/%-4d (%.1f%%)\n", right, total, total ? 100.0 * right / total : 0.0);
    return out + row;
  }
};
