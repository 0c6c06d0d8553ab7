// Logger throughput into a log file from one and eight threads beside
// buffered fprintf of a line with the same fields, and the cost of a log
// call that no output writes beside a bare atomic level check.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench && build/bench/bench/logger_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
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
    ignoreResult(stream->openPath(scratchPath("rotating.log"), kZLogFileMaxSize, kZLogFileMaxFiles),
                 "the benchmark times the call; the tests check its result");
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

// The anchor: the same fields (date, thread, tag) and message through
// stdio's buffered fprintf into one file shared by the threads.
FILE* gAnchorFile = nullptr;

void BM_FprintfToFile(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gAnchorFile = std::fopen((scratchDirectory() + "/anchor.log").c_str(), "w");
  }
  int64_t i = 0;
  for (auto _ : state) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::fprintf(gAnchorFile,
                 "%04d-%02d-%02d %02d:%02d:%02d.%03d %08x [%-16s] [%p] connection %d sent %lld "
                 "bytes to %s\n",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000),
                 unsigned(pthread_self()), "Bench", static_cast<void*>(&i), 7,
                 static_cast<long long>(++i), "host.example");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    std::fclose(gAnchorFile);
    gAnchorFile = nullptr;
  }
}
BENCHMARK(BM_FprintfToFile)->Threads(1)->Threads(8)->UseRealTime();

// The anchor of a dropped line: one atomic load and a compare.
std::atomic<int32_t> gAnchorLevel{2};

void BM_AtomicLevelCheck(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    if (3 <= gAnchorLevel.load(std::memory_order_acquire))
      std::printf("value %lld", static_cast<long long>(++i));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AtomicLevelCheck)->Threads(1)->Threads(8)->UseRealTime();

// The shared logger as it starts (standard output at level 2, the system
// log at level 1): a debug line goes nowhere.
void BM_DisabledLogCall(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) zLog("Bench", nullptr, 3, "value %lld", static_cast<long long>(++i));
}
BENCHMARK(BM_DisabledLogCall)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
