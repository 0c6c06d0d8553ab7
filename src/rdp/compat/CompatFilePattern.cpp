#include "rdp/compat/CompatFilePattern.h"

#include <cstring>
#include <string_view>

#include "foundation/ZLog.h"
#include "rdp/compat/CompatString.h"

namespace {

const char kTag[] = "compat";

struct Wildcard {
  size_t at;
  size_t width;  // 0: none found
  char kind;     // '*', '?' or '~'
};

// The first wildcard at or after from; a "~" before anything but "*", "."
// or "?" ends the search.
Wildcard findWildcard(std::string_view pattern, size_t from) {
  for (size_t i = from; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' || c == '?') return {i, 1, c};
    if (c == '~') {
      if (i + 1 < pattern.size() && std::strchr("*.?", pattern[i + 1])) return {i, 2, '~'};
      break;
    }
  }
  return {pattern.size(), 0, 0};
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncmpNoCase(a.data(), b.data(), a.size()) == 0;
}

bool beginsWith(std::string_view text, size_t at, std::string_view prefix) {
  return at <= text.size() && text.size() - at >= prefix.size() &&
         strncmpNoCase(text.data() + at, prefix.data(), prefix.size()) == 0;
}

// The first place at or after from where text's character equals c.
size_t findNoCase(std::string_view text, size_t from, char c) {
  for (size_t i = from; i < text.size(); ++i)
    if (strncmpNoCase(&text[i], &c, 1) == 0) return i;
  return std::string_view::npos;
}

// Matches name from `from` against x, the wildcard and y; the end of the
// match in *end.
bool matchSubExpression(std::string_view name, size_t from, std::string_view x, const Wildcard& w,
                        std::string_view y, size_t* end) {
  if (w.kind == '~') {
    zLog(kTag, nullptr, 1, "unimplemented '~' pattern match");
    *end = from;
    return true;
  }
  if (!beginsWith(name, from, x)) return false;
  size_t after = from + x.size();
  if (w.kind == '?') {
    if (name.size() - after < 1) return false;
    after += 1;
    if (y.empty()) {
      *end = after;
      return true;
    }
  } else if (y.empty()) {
    *end = name.size();
    return true;
  }
  size_t at = findNoCase(name, after, y[0]);
  if (at == std::string_view::npos || !beginsWith(name, at, y)) return false;
  *end = at + y.size();
  return true;
}

}  // namespace

bool filePatternMatch(const char* fileNameText, const char* patternText) {
  if (!fileNameText || !patternText) return false;
  std::string_view name(fileNameText), pattern(patternText);
  if (pattern == "*") return true;
  Wildcard first = findWildcard(pattern, 0);
  if (!first.width) return equalNoCase(name, pattern);
  if (first.at == 0 && first.kind == '*' && !findWildcard(pattern, 1).width) {
    std::string_view tail = pattern.substr(1);
    return name.size() >= tail.size() && equalNoCase(name.substr(name.size() - tail.size()), tail);
  }
  // Each wildcard with the text between the previous match's pattern and
  // it (x) and the text up to the next wildcard (y).
  size_t nameAt = 0, patternAt = 0;
  for (Wildcard w = first; w.width;) {
    Wildcard next = findWildcard(pattern, w.at + w.width);
    std::string_view x = pattern.substr(patternAt, w.at - patternAt);
    std::string_view y = pattern.substr(w.at + w.width, next.at - (w.at + w.width));
    if (!matchSubExpression(name, nameAt, x, w, y, &nameAt)) return false;
    patternAt = next.at;
    w = next;
  }
  return true;
}
