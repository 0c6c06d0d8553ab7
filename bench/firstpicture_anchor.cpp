// The anchor of firstpicture_bench: a bare GTK 4 application that opens one
// window holding a GtkGLArea cleared to a colour, as plain as a GL window
// can be. Arguments: application id, window title, colour as RRGGBB hex.
#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

struct Anchor {
  const char* title = "first-picture anchor";
  float rgb[3] = {0, 0, 0};
};

gboolean render(GtkGLArea*, GdkGLContext*, gpointer data) {
  const auto* anchor = static_cast<const Anchor*>(data);
  glClearColor(anchor->rgb[0], anchor->rgb[1], anchor->rgb[2], 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return TRUE;
}

void activate(GtkApplication* app, gpointer data) {
  const auto* anchor = static_cast<const Anchor*>(data);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), anchor->title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* area = gtk_gl_area_new();
  g_signal_connect(area, "render", G_CALLBACK(render), data);
  gtk_window_set_child(GTK_WINDOW(window), area);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  Anchor anchor;
  if (argc > 2) anchor.title = argv[2];
  if (argc > 3) {
    const unsigned long rgb = std::strtoul(argv[3], nullptr, 16);
    for (int i = 0; i < 3; ++i) anchor.rgb[i] = float((rgb >> (16 - 8 * i)) & 255) / 255.0f;
  }
  GtkApplication* app = gtk_application_new(argc > 1 ? argv[1] : "com.halvane.FirstPictureAnchor",
                                            G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &anchor);
  char* programOnly[] = {argv[0], nullptr};
  const int result = g_application_run(G_APPLICATION(app), 1, programOnly);
  g_object_unref(app);
  return result;
}
