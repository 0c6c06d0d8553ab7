// Cold start of the client under a private X server and session bus: from
// the spawn until its main loop first answers (its "quit" action is
// dispatched, so the loop has started and gone idle), and until it has
// quit, with its peak resident memory; beside the same for an empty
// GtkApplication (startup_anchor) in the same run, and the ratios.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench && build/bench/bench/startup_bench
#include <benchmark/benchmark.h>

#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/ClientDesktop.h"
#include "support/TestJanitor.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double msToLoop = 0;
  double msToExit = 0;
  double maxRssMB = 0;
  bool ok = false;
};

// One X server, one session bus and one throw-away home for the whole run.
struct Desktop {
  wzbench::ClientDesktop desk;
  GDBusConnection* connection = nullptr;
  bool ready = false;

  Desktop() {
    if (!desk.ready()) return;
    connection = g_dbus_connection_new_for_address_sync(
        desk.busAddress().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ready = connection != nullptr;
  }
  ~Desktop() {
    if (connection) g_object_unref(connection);
  }

  // Starts the program, asks its application (by id and object path) to
  // quit as soon as the bus name answers, and waits for the end.
  Run start(const char* program, const std::string& id, const std::string& objectPath,
            const std::vector<std::string>& extra) {
    Run run;
    const auto begin = Clock::now();
    const pid_t pid = desk.start(program, extra);
    if (pid < 0) return run;

    // The reply comes from the program's main loop: until the name is
    // owned the bus refuses at once, so this retries.
    const auto deadline = begin + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, id.c_str(), objectPath.c_str(), "org.gtk.Actions", "Activate",
          g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr,
          G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, nullptr);
      if (reply) {
        g_variant_unref(reply);
        run.msToLoop = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    wztest::TestJanitor::forget(wztest::Leftover::kProcessGroup, std::to_string(pid));
    run.msToExit = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    run.maxRssMB = usage.ru_maxrss / 1024.0;
    run.ok = run.msToLoop > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

Run startClient() {
  return desktop().start(WZ_CLIENT_PATH, "com.halvane.WendrowClient",
                         "/com/halvane/WendrowClient", {});
}

Run startAnchor() {
  return desktop().start(WZ_ANCHOR_PATH, "com.halvane.StartupAnchor",
                         "/com/halvane/StartupAnchor", {});
}

void report(benchmark::State& state, const std::vector<Run>& runs, const char* prefix) {
  double loop = 0, exit = 0, rss = 0;
  for (const Run& r : runs) {
    loop += r.msToLoop;
    exit += r.msToExit;
    rss = std::max(rss, r.maxRssMB);
  }
  const double n = double(runs.size());
  state.counters[std::string(prefix) + "ms_to_loop"] = loop / n;
  state.counters[std::string(prefix) + "ms_to_exit"] = exit / n;
  state.counters[std::string(prefix) + "max_rss_MB"] = rss;
}

// Client and anchor alternate, so that both see the same machine state.
void BM_ColdStartClientVsEmptyGtkApplication(benchmark::State& state) {
  if (!desktop().ready) {
    state.SkipWithError("no Xvfb or dbus-daemon");
    return;
  }
  std::vector<Run> client, anchor;
  for (auto _ : state) {
    Run c = startClient();
    Run a = startAnchor();
    if (!c.ok || !a.ok) {
      std::fprintf(stderr, "client: %.1f ms to loop, ended %s; anchor: %.1f ms to loop, ended %s\n",
                   c.msToLoop, c.ok ? "cleanly" : "badly", a.msToLoop, a.ok ? "cleanly" : "badly");
      state.SkipWithError("a program did not start and quit cleanly");
      return;
    }
    client.push_back(c);
    anchor.push_back(a);
    state.SetIterationTime(c.msToLoop / 1000);
  }
  report(state, client, "client_");
  report(state, anchor, "anchor_");
  state.counters["ratio_loop"] =
      state.counters["client_ms_to_loop"] / state.counters["anchor_ms_to_loop"];
  state.counters["ratio_rss"] =
      state.counters["client_max_rss_MB"] / state.counters["anchor_max_rss_MB"];
}
BENCHMARK(BM_ColdStartClientVsEmptyGtkApplication)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
