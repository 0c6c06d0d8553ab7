// The toolkit's records and the foundation's: GDK colours to ZColor, and
// graphene's and GDK's geometry to the foundation's records and back.
// Fractions go to whole numbers truncated toward zero; a number outside the
// target's range is clamped to it and NaN becomes 0.
//
// Threading: any thread; only the records given are touched.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZColor;

typedef struct _GdkRGBA GdkRGBA;
typedef struct _cairo_rectangle_int cairo_rectangle_int_t;
typedef cairo_rectangle_int_t GdkRectangle;
typedef struct _graphene_point_t graphene_point_t;
typedef struct _graphene_size_t graphene_size_t;
typedef struct _graphene_rect_t graphene_rect_t;

// Red, green and blue of the colour, opaque: like the desktop's colour
// wells, the colour's own alpha is not carried over. Null gives the clear
// colour.
void colorFromGdkRGBA(ZSmartPtr<ZColor>& out, const GdkRGBA* rgba);

ZPoint pointFromGraphene(const graphene_point_t& point);
ZSize sizeFromGraphene(const graphene_size_t& size);
ZRect rectFromGraphene(const graphene_rect_t& rect);
ZIntRect intRectFromGraphene(const graphene_rect_t& rect);
void grapheneFromPoint(graphene_point_t& out, const ZPoint& point);
void grapheneFromSize(graphene_size_t& out, const ZSize& size);
void grapheneFromRect(graphene_rect_t& out, const ZRect& rect);
void grapheneFromIntRect(graphene_rect_t& out, const ZIntRect& rect);

ZIntRect intRectFromGdkRectangle(const GdkRectangle& rect);
void gdkRectangleFromIntRect(GdkRectangle& out, const ZIntRect& rect);
void gdkRectangleFromRect(GdkRectangle& out, const ZRect& rect);
