// How member and archive names look, and which members a filespec selects. The
// matching works on two module-level texts shared by every level of matchFrom,
// which keeps nothing but its two positions.
#include "archive/archive.h"
#include "platform/code_pages.h"
#include "util/util.h"

namespace {

ShortString<13> patternText;
// The name, cut to 12 characters (a file name of levels 1 to 3: whole), a blank
// after it, upper case.
ShortString<256> nameText;
// Stands for a blank inside a whole file name, where a blank would end it.
constexpr char innerBlank = '\x01';

// A position past the text reads as the blank that ends the name, so no search
// can run beyond it.
uint8_t nameChar(int position) { return position <= nameText.length ? nameText.at(position) : uint8_t(' '); }

// The source cut to the capacity first, as a name taken in.
template <int Capacity>
ShortString<Capacity> normalizedIn(std::string_view source) {
  ShortString<Capacity> s = source;
  makeNameSafe(s);
  ShortString<Capacity> t = s;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.chars);
  // By character: a Shift_JIS pair's second byte may be 5Ch, and is no separator.
  auto characterAt = [&](int i) { return pageCharacterLength(textPage, bytes + i, t.length - i); };
  for (int i = 0; i < t.length; i += characterAt(i)) {
    if (t.chars[i] == '/') t.chars[i] = '\\';
  }
  bool driveOrRoot = t.length <= 2 || t.at(2) == ':' || t.at(1) == '\\';
  if (t.length == 0 || t.at(1) < 'A' || !driveOrRoot) return s;

  int nameStart = 0;  // index after the last "\" or ":"
  for (int i = 0; i < t.length; i += characterAt(i)) {
    if (t.chars[i] == '\\' || t.chars[i] == ':') nameStart = i + 1;
  }
  int dot = nameStart;
  while (dot < t.length && t.chars[dot] != '.') dot += characterAt(dot);
  if (dot > t.length) dot = t.length;
  ShortString<Capacity> result;
  // Cut between characters: a double-byte one is kept whole or left out.
  int nameLength = pageCutLength(textPage, bytes + nameStart, dot - nameStart < 8 ? dot - nameStart : 8);
  result.append(std::string_view(t.chars + nameStart, size_t(nameLength)));
  int extensionLength = pageCutLength(textPage, bytes + dot, t.length - dot < 4 ? t.length - dot : 4);
  result.append(std::string_view(t.chars + dot, size_t(extensionLength)));
  return result;
}

}  // namespace

ShortString<50> normalizeName(std::string_view source) { return normalizedIn<50>(source); }

PathText normalizeArchiveName(std::string_view source) {
  size_t slash = source.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < source.size()) source.remove_prefix(slash + 1);
  PathText name(source);
  makeNameSafe(name);
  return name;
}

bool matchFilespec(std::string_view pattern, std::string_view name) {
  if (!pattern.empty() && pattern.front() == '*') {
    if (pattern == "*.*") return true;
    if (pattern == "*." && name.substr(0, 9).find('.') == std::string_view::npos) return true;
  }
  patternText = pattern;
  nameText = name;
  if (nameText.length > 12) nameText.truncate(12);
  if (nameText.length == 0 || nameText.chars[nameText.length - 1] != ' ') nameText.append(' ');
  upperCase(nameText);
  return matchFrom(1, 1);
}

bool memberMatches(std::string_view pattern, std::string_view shownName) {
  if (matchFilespec(pattern, shownName)) return true;
  if (!allHeaderLevels || memberHeader.headerLevel == 0) return false;
  std::string_view fileName = memberHeader.fileName.view();
  if (pattern == "*." && fileName.find('.') == std::string_view::npos) return true;
  patternText = pattern;
  nameText = fileName;
  for (int i = 0; i < nameText.length; ++i) {
    if (nameText.chars[i] == ' ') nameText.chars[i] = innerBlank;
  }
  nameText.append(' ');
  upperCase(nameText);
  return matchFrom(1, 1);
}

bool matchFrom(int16_t p, int16_t n) {
  for (;;) {
    if (p > patternText.length) return nameChar(n) == ' ';
    uint8_t pc = patternText.at(p);
    uint8_t nc = nameChar(n);
    if (pc == nc) {
      ++p;
      ++n;
      continue;
    }
    if (nc == ' ') return false;
    if (pc == '?') {
      ++p;
      ++n;
      continue;
    }
    if (pc == '*') {
      if (p == patternText.length) return true;
      ++p;
      for (;;) {
        if (matchFrom(p, n)) return true;
        ++n;
        if (nameChar(n) == ' ') return false;
      }
    }
    return false;
  }
}
