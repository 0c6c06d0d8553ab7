// Bitmaps as GDK textures, for cursors and window icons.
//
// Threading: main thread only, like GTK.
#pragma once

typedef struct _GdkTexture GdkTexture;
class ZBitmap;

// A straight-alpha texture of an RGBA or BGRA bitmap, rows top first
// whatever the bitmap's row order; null for other formats or an empty
// bitmap. The caller owns the reference.
GdkTexture* hvGdkTextureOfBitmap(ZBitmap* bitmap);
