// The process's command-line arguments, kept as strings for whoever looks
// among them later (start-up options, connection URLs, recording files).
// One shared instance comes from the class registry; the entry point fills
// it once with parse(). The log options that turn arguments into logger
// settings are ZLogger::applyCommandLineOptions() and its helpers, defined
// beside this class.
//
// Threading: parse() runs on the main thread at start-up, before anyone
// reads the arguments; afterwards the list is only read.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZMutableArray;

class ZCommandLine : public ZObject {
  Z_DECLARE_CLASS(ZCommandLine, ZObject)

 public:
  ZCommandLine();
  ~ZCommandLine() override;
  static ZObject* createInstance();

  // The shared command line, made on first use; null when the registry has
  // none.
  static void create(ZSmartPtr<ZCommandLine>& out);

  // Replaces the arguments with argv[1] to argv[argc - 1], in order; an
  // argument that is not valid UTF-8 is left out. Always 0.
  ZResult parse(int argc, const char* const* argv);
  // The argument list (the program path is not part of it).
  void arguments(ZSmartPtr<ZArray>& out) const;

 private:
  ZSmartPtr<ZMutableArray> m_arguments;
};
