// Logger throughput into a log file from eight threads, and the cost of a
// log call that no output writes.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench && build/bench/bench/logger_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/services/ZOutputStreamFileRotate.h"
#include "support/TestJanitor.h"

namespace {

// Removed with the log files in it at exit (or by the test janitor).
std::string scratchDirectory() {
  static wztest::TempFolder folder("wz-logbench-");
  return folder.path().empty() ? "/tmp" : folder.path();
}

ZSmartPtr<ZString> scratchPath(const char* name) {
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, (scratchDirectory() + "/" + name).c_str());
  return path;
}

ZLogger* gFileLogger = nullptr;

// One logger whose only output is a level-3 file output showing every
// field, as the log file at debug level does; made by the first thread.
void setUpFileLogger(const benchmark::State& state, bool rotating) {
  if (state.thread_index() != 0) return;
  ZSmartPtr<ZLoggerOutputStream> output;
  if (rotating) {
    ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
    stream->openPath(scratchPath("rotating.log"), kZLogFileMaxSize, kZLogFileMaxFiles);
    ZLogger::createStreamOutput(output, 3, stream);
  } else {
    unlink((scratchDirectory() + "/plain.log").c_str());
    ZLogger::createFileOutput(output, 3, scratchPath("plain.log"));
  }
  output->showDate = output->showThread = output->showTag = true;
  auto* logger = new ZLogger;
  logger->retain();
  logger->addOutput(output);
  gFileLogger = logger;
}

void tearDownFileLogger(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  gFileLogger->release();
  gFileLogger = nullptr;
}

void BM_LogToFile(benchmark::State& state, bool rotating) {
  setUpFileLogger(state, rotating);
  int object = 0;
  int64_t i = 0;
  for (auto _ : state)
    gFileLogger->logInfo("Bench", &object, "connection %d sent %lld bytes to %s", 7, ++i,
                         "host.example");
  state.SetItemsProcessed(state.iterations());
  tearDownFileLogger(state);
}
BENCHMARK_CAPTURE(BM_LogToFile, plain, false)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogToFile, rotating_2MiB, true)->Threads(1)->Threads(8)->UseRealTime();

// The shared logger as it starts (standard output at level 2, the system
// log at level 1): a debug line goes nowhere.
void BM_DisabledLogCall(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) zLog("Bench", nullptr, 3, "value %lld", static_cast<long long>(++i));
}
BENCHMARK(BM_DisabledLogCall)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
