/*
 * Copies a bitmap's rows into a tightly packed buffer, top row first, and wraps that in a GDK
 * memory texture that shares no memory with the bitmap.
 */
#include "viewer/view/HVGdkTexture.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"

GdkTexture* hvGdkTextureOfBitmap(ZBitmap* bitmap) {
  if (!bitmap || !bitmap->pixels()) return nullptr;
  const ZIntSize size = bitmap->size();
  if (size.width <= 0 || size.height <= 0) return nullptr;
  GdkMemoryFormat format;
  if (bitmap->format() == kZBitmapFormatRGBA32)
    format = GDK_MEMORY_R8G8B8A8;
  else if (bitmap->format() == kZBitmapFormatBGRA32)
    format = GDK_MEMORY_B8G8R8A8;
  else
    return nullptr;
  const size_t row = static_cast<size_t>(size.width) * 4;
  std::vector<uint8_t> copy(row * static_cast<size_t>(size.height));
  for (int64_t y = 0; y < size.height; ++y) {
    // With height 3, output row 0 of a flipped bitmap reads row 2.
    const int64_t from = bitmap->isFlipped() ? size.height - 1 - y : y;
    std::copy_n(bitmap->rowPointer(from), row, copy.begin() + static_cast<long>(y * row));
  }
  // g_bytes_new copies the buffer and the texture keeps its own reference, so the vector and this
  // reference can both go.
  GBytes* bytes = g_bytes_new(copy.data(), copy.size());
  GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(size.width),
                                               static_cast<int>(size.height), format, bytes, row);
  g_bytes_unref(bytes);
  return texture;
}
