// Shared set-up of the fuzz targets.
#pragma once

#include "foundation/ZLogger.h"

namespace wzfuzz {

// Hostile input makes the parsers log on every run; the logger's output
// would drown libFuzzer's own and slow every run down.
inline void silenceLogger() {
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  logger->setDebugOutput(nullptr);
  logger->setOSLogOutput(0);
}

}  // namespace wzfuzz
