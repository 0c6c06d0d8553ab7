// The anchor of startup_bench: an empty GtkApplication that starts, holds
// itself without windows, and quits when its "quit" action is activated.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  GtkApplication* app =
      gtk_application_new(argc > 1 ? argv[1] : "com.halvane.StartupAnchor", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) { g_application_hold(a); }),
                   nullptr);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer a) {
                     g_application_release(G_APPLICATION(a));
                     g_application_quit(G_APPLICATION(a));
                   }),
                   app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  g_object_unref(quit);
  char* programOnly[] = {argv[0], nullptr};
  int result = g_application_run(G_APPLICATION(app), 1, programOnly);
  g_object_unref(app);
  return result;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// fontconfig's caches, which the toolkit fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
#endif
