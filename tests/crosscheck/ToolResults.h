// Where the cross-check tools write their results. Any thread of the tool.
#pragma once

#include <cstdio>
#include <unistd.h>

namespace crosscheck {

// The original standard output once separateResults() has run; until then
// standard output itself.
inline FILE*& results() {
  static FILE* file = stdout;
  return file;
}

// Keeps the results apart from the debug console's prints, which write to
// standard output: those go to standard error from here on.
inline void separateResults() {
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0) return;
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  if (FILE* file = fdopen(saved, "wb")) results() = file;
}

}  // namespace crosscheck
