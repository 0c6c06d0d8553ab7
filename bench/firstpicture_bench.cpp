// From the start of `wendrow-client vnc://127.0.0.1:PORT` on a private X
// server until the server's picture is on the screen where the session
// window stands (the screen read back, polled every 2 ms), against TigerVNC's
// Xvnc at 1920x1080 filled with one colour. Beside it, in the same run and
// taking turns with it: a bare GTK 4 application whose one window holds a
// GtkGLArea cleared to the same colour (firstpicture_anchor), from its
// start until its colour is on the screen; and the plain RFB reader of
// bench/support, from its connect until the server's first whole picture
// has arrived. Medians over the runs; the aim: the client at most the
// window's and the reader's times added, plus 100 ms.
//
// Beside the times, the processor time each program has used when its
// picture shows (all its threads, and its main thread alone): on a loaded
// machine the times grow with the load, what the programs do much less.
//
// Needs Xvfb, Xvnc and dbus-daemon; skipped with a message otherwise. Run
// pinned to spare cores, as the README's benchmark section says:
//   taskset -c 6,7 build/bench/bench/firstpicture_bench
// What the client's window showed first is left in
// /tmp/wz-firstpicture-bench.png.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ClientDesktop.h"
#include "support/PlainRFBReader.h"
#include "support/Wait.h"
#include "support/XDisplayClient.h"
#include "support/XvncPeer.h"

// Last: Xlib's macros clash with names in the headers above.
#include "support/WindowReader.h"

namespace {

using Clock = std::chrono::steady_clock;
using wzbench::ClientDesktop;
using wzbench::PlainRFBReader;
using wzbench::WindowReader;

constexpr int kRuns = 7;
constexpr uint32_t kColour = 0x3070B0;
const char kColourText[] = "3070b0";
const char kAnchorTitle[] = "first-picture anchor";

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Processor {
  double all = 0;   // ms, every thread still running
  double main = 0;  // ms, the main thread
};

// What the scheduler counted for each of the process's threads (ns).
Processor processorUsed(pid_t pid) {
  Processor used;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) continue;
    used.all += double(ns) / 1e6;
    if (task.path().filename() == std::to_string(pid)) used.main = double(ns) / 1e6;
  }
  return used;
}

// Waits until a top-level window whose title ends in the text shows the
// colour on the screen at its centre (what a person sees: another window
// over it hides it); the moment it did and what the program (pid) had used
// by then, or nothing after the seconds.
bool waitUntilShown(WindowReader& reader, const std::string& ending, pid_t pid,
                    Clock::time_point& shown, Processor& used, Window& window,
                    double seconds = 60) {
  const Window root = DefaultRootWindow(reader.x());
  return wztest::waitUntil(
      [&] {
        for (Window w : reader.windowsTitled(ending)) {
          int width = 0, height = 0, x = 0, y = 0;
          Window child = 0;
          if (!reader.size(w, width, height) ||
              !XTranslateCoordinates(reader.x(), w, root, width / 2, height / 2, &x, &y, &child))
            continue;
          const int64_t p = reader.pixel(root, x, y);
          if (p >= 0 && WindowReader::close(uint32_t(p), kColour)) {
            shown = Clock::now();
            used = processorUsed(pid);
            window = w;
            return true;
          }
        }
        return false;
      },
      seconds, 0.002);
}

void BM_FirstPicture(benchmark::State& state) {
  ClientDesktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("no Xvfb or dbus-daemon");
    return;
  }
  if (!wztest::XvncPeer::available()) {
    state.SkipWithError("Xvnc or the X tools are not installed");
    return;
  }
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = 1920;
  options.height = 1080;
  if (!server.start(options)) {
    state.SkipWithError(("Xvnc did not start: " + server.log()).c_str());
    return;
  }
  wztest::XDisplayClient painter;
  if (!painter.open(server.display()) || !painter.fillRect(0, 0, 1920, 1080, kColour)) {
    state.SkipWithError("no X connection to Xvnc");
    return;
  }
  WindowReader reader(desktop.display());
  if (!reader.ok()) {
    state.SkipWithError("no X connection to the desktop");
    return;
  }
  const uint16_t port = uint16_t(server.port());
  // The automatic update check goes to a closed port: the run reaches
  // nothing beyond this machine.
  const std::vector<std::string> clientArguments = {"--appcast=https://127.0.0.1:9/appcast.xml",
                                                    "vnc://127.0.0.1:" + std::to_string(port)};

  std::vector<double> client, window, plain;
  std::vector<double> clientCpu, clientMainCpu, windowCpu, windowMainCpu;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      // The bare GL window.
      Clock::time_point begin = Clock::now(), shown;
      Processor used;
      Window w = 0;
      pid_t pid = desktop.start(WZ_ANCHOR_PATH,
                                {"com.halvane.FirstPictureAnchor", kAnchorTitle, kColourText});
      const bool anchorShown =
          pid > 0 && waitUntilShown(reader, kAnchorTitle, pid, shown, used, w);
      if (pid > 0) ClientDesktop::stop(pid);
      if (!anchorShown) {
        state.SkipWithError("the bare GL window never showed its colour");
        return;
      }
      window.push_back(msBetween(begin, shown));
      windowCpu.push_back(used.all);
      windowMainCpu.push_back(used.main);

      // The plain reader.
      std::atomic<int64_t> arrivedNs{0};
      PlainRFBReader reference;
      begin = Clock::now();
      const bool connected = reference.start(port, [&](const PlainRFBReader& r, Clock::time_point at) {
        if (arrivedNs.load() == 0 && r.pixel(r.width() / 2, r.height() / 2) == kColour)
          arrivedNs = at.time_since_epoch().count();
      });
      const bool arrived =
          connected && wztest::waitUntil([&] { return arrivedNs.load() != 0; }, 30, 0.0005);
      reference.stop();
      if (!arrived) {
        state.SkipWithError(connected ? "the plain reader never got the picture"
                                      : reference.error().c_str());
        return;
      }
      plain.push_back(msBetween(begin, Clock::time_point(Clock::duration(arrivedNs.load()))));

      // The client.
      begin = Clock::now();
      pid = desktop.start(WZ_CLIENT_PATH, clientArguments);
      const bool clientShown = pid > 0 && waitUntilShown(reader, "(VNC)", pid, shown, used, w);
      if (clientShown && run == 0) reader.save(w, "/tmp/wz-firstpicture-bench.png");
      if (pid > 0) ClientDesktop::stop(pid);
      if (!clientShown) {
        reader.save(DefaultRootWindow(reader.x()), "/tmp/wz-firstpicture-bench-none.png");
        state.SkipWithError(
            "no session window showed the server's picture (the desktop: "
            "/tmp/wz-firstpicture-bench-none.png)");
        return;
      }
      client.push_back(msBetween(begin, shown));
      clientCpu.push_back(used.all);
      clientMainCpu.push_back(used.main);
      std::fprintf(stderr,
                   "run %d: client %.0f ms (processor %.0f, main thread %.0f), GL window %.0f ms "
                   "(processor %.0f, main thread %.0f), plain reader %.0f ms\n",
                   run, client.back(), clientCpu.back(), clientMainCpu.back(), window.back(),
                   windowCpu.back(), windowMainCpu.back(), plain.back());
    }
    state.SetIterationTime(median(client) / 1000);
  }
  const double sum = median(window) + median(plain);
  state.counters["client_ms"] = median(client);
  state.counters["gl_window_ms"] = median(window);
  state.counters["plain_reader_ms"] = median(plain);
  state.counters["window_plus_reader_ms"] = sum;
  state.counters["client_over_sum_ms"] = median(client) - sum;
  state.counters["client_to_sum"] = sum > 0 ? median(client) / sum : 0;
  state.counters["client_cpu_ms"] = median(clientCpu);
  state.counters["client_main_cpu_ms"] = median(clientMainCpu);
  state.counters["gl_window_cpu_ms"] = median(windowCpu);
  state.counters["gl_window_main_cpu_ms"] = median(windowMainCpu);
}
BENCHMARK(BM_FirstPicture)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
