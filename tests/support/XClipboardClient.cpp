/*
 * Uses the xclip program as a separate X client, to read the clipboard or to own it with given
 * bytes. Reading keeps the default main context running while xclip works, so a clipboard owner in
 * this process that is served from that context can answer the request. An owner is a child
 * process that ends with its object at the latest and can be stopped and continued in between.
 */
#include "support/XClipboardClient.h"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

namespace wztest {

bool haveXclip() {
  char* path = g_find_program_in_path("xclip");
  g_free(path);
  return path != nullptr;
}

namespace {

GSubprocess* spawn(const char* const* argv, GSubprocessFlags flags, const std::string& display) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  // With an empty display the child inherits this process's DISPLAY.
  if (!display.empty()) g_subprocess_launcher_setenv(launcher, "DISPLAY", display.c_str(), TRUE);
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
  g_object_unref(launcher);
  return process;
}

}  // namespace

// An empty string is the answer for a failed start, for a timeout and for an empty clipboard
// alike.
std::string readClipboard(const std::string& target, const std::string& display) {
  const char* argv[] = {"xclip", "-o", "-selection", "clipboard", "-t", target.c_str(), nullptr};
  GSubprocess* process = spawn(
      argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      display);
  if (!process) return {};
  struct Result {
    bool done = false;
    GBytes* out = nullptr;
  } result;
  g_subprocess_communicate_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &r->out, nullptr, nullptr);
        r->done = true;
      },
      &result);
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!result.done && g_get_monotonic_time() < deadline) {
    // Wakes the iteration at least every 100 ms to look at the deadline.
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  std::string bytes;
  if (result.out) {
    gsize size = 0;
    const void* data = g_bytes_get_data(result.out, &size);
    bytes.assign(static_cast<const char*>(data), size);
    g_bytes_unref(result.out);
  }
  // The pending callback writes to result on this stack, so the function may not return before it
  // has run. Killing xclip closes its output and brings that about.
  if (!result.done) {
    g_subprocess_force_exit(process);
    while (!result.done) g_main_context_iteration(nullptr, TRUE);
  }
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  return bytes;
}

ClipboardOwner::ClipboardOwner(const std::string& folder, const std::string& target,
                               const std::string& bytes, const std::string& display) {
  const std::string file = folder + "/clipboard-offer";
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before xclip starts.
  std::ofstream(file, std::ios::binary) << bytes;
  // -quiet keeps xclip in the foreground. Without it xclip forks, and m_process would not be the
  // process that owns the clipboard.
  const char* argv[] = {"xclip", "-quiet", "-selection", "clipboard", "-t", target.c_str(),
                        "-i", file.c_str(), nullptr};
  m_process = spawn(
      argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      display);
  if (m_process) m_pid = static_cast<pid_t>(std::atoi(g_subprocess_get_identifier(m_process)));
}

ClipboardOwner::~ClipboardOwner() {
  if (!m_process) return;
  resume();
  g_subprocess_force_exit(m_process);
  g_subprocess_wait(m_process, nullptr, nullptr);
  g_object_unref(m_process);
}

bool ClipboardOwner::running() const {
  // GLib answers null once it has seen the child exit, which keeps pause() and resume() from using
  // the saved m_pid after that.
  return m_process && g_subprocess_get_identifier(m_process) != nullptr;
}

// The owner leaves by itself once another client takes the clipboard: it
// is signalled only while it still runs.
void ClipboardOwner::pause() {
  if (running()) kill(m_pid, SIGSTOP);
}

void ClipboardOwner::resume() {
  if (running()) kill(m_pid, SIGCONT);
}

}  // namespace wztest
