// Pictures of GTK widgets for window tests: GTK's own snapshot of a widget
// rendered by its window's renderer, and how many colours it holds.
//
// Threading: main thread only, like GTK.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace gtktest {

// The widget as its window draws it; null before it has a size. The caller
// owns the reference.
inline GdkTexture* snapshotOf(GtkWidget* widget) {
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) return nullptr;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  GdkTexture* texture = nullptr;
  if (node) {
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    texture = gsk_renderer_render_texture(renderer, node, nullptr);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return texture;
}

// Distinct colours of the texture: a blank picture has few.
inline size_t colourCount(GdkTexture* texture) {
  const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < pixels.size(); i += 4)
    colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
  return colours.size();
}

}  // namespace gtktest
