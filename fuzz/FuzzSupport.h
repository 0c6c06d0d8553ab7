// Shared set-up of the fuzz targets.
#pragma once

#include "foundation/ZLogger.h"
#include "foundation/ZString.h"

namespace wzfuzz {

// Hostile input makes the parsers log on every run; the logger's output
// would drown libFuzzer's own and slow every run down.
inline void silenceLogger() {
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  logger->setDebugOutput(nullptr);
  logger->setOSLogOutput(0);
}

// A string of the UTF-8 text, for the fixed names a target passes.
inline ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

}  // namespace wzfuzz
