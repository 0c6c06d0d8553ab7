/*
 * Turns a descriptor's readiness into one-shot callbacks: the GLib source polls for no event until
 * enableReadCallback() asks for G_IO_IN, and dispatch() goes back to that idle state before it
 * runs the callback.
 */
#include "platform/corefoundation/CFFileDescriptorGLib.h"

#include <glib.h>

namespace cffd {

struct FileDescriptorWatch::Source {
  // Must stay first, since GLib's GSource pointer is cast to Source. g_source_new() only zeroes
  // the memory, so members that need a constructor would not work here.
  GSource source;
  gpointer tag;
  Callback callback;
  void* info;

  static gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<Source*>(base);
    // Once per enabling: disarmed before the call, which may arm it again.
    g_source_modify_unix_fd(base, self->tag, static_cast<GIOCondition>(0));
    self->callback(self->info);
    // Keeps the source attached, so that it can be armed again.
    return G_SOURCE_CONTINUE;
  }
};

std::unique_ptr<FileDescriptorWatch> FileDescriptorWatch::create(int fd, Callback callback,
                                                                 void* info) {
  static GSourceFuncs funcs = {nullptr, nullptr, &Source::dispatch, nullptr, nullptr, nullptr};
  auto* source = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
  if (!source) return nullptr;
  source->callback = callback;
  source->info = info;
  source->tag = g_source_add_unix_fd(&source->source, fd, static_cast<GIOCondition>(0));
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(&source->source, context);
  g_main_context_unref(context);
  return std::unique_ptr<FileDescriptorWatch>(new FileDescriptorWatch(source));
}

FileDescriptorWatch::~FileDescriptorWatch() {
  // Dropping our reference alone would leave the source attached, held by the context's own.
  g_source_destroy(&m_source->source);
  g_source_unref(&m_source->source);
}

void FileDescriptorWatch::enableReadCallback() {
  g_source_modify_unix_fd(&m_source->source, m_source->tag, G_IO_IN);
  // A change made from another thread reaches a context already asleep.
  g_main_context_wakeup(g_source_get_context(&m_source->source));
}

}  // namespace cffd
