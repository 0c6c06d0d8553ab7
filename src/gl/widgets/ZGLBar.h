// A control drawn from one texture as three horizontal pieces: a start cap
// and an end cap of fixed length and a middle stretched over the rest, so
// that a small image dresses a bar of any width. The texture stops say
// where in the image the caps end and which strip the middle stretches.
// The bar builds its own twelve-vertex mesh (x, y, z, u, v in points) in
// attach and rewrites it whenever its rectangle changes while it has a
// texture. It draws at its rectangle's origin and, unlike a plain sprite,
// ignores the offsets handed down by its ancestors. The progress bar,
// scroll bar and sliders derive from it and build meshes of their own.
//
// Properties: 23 texture stops (a four-component vector: start cap end,
// middle strip start and end, end cap start; none sets all four to 0), 24
// start cap length and 25 end cap length in points (numbers; none is 0).
// They are write-only: reading them back yields nothing.
//
// Threading: setters on any thread through the render manager; apply,
// prepare and render run on the main thread. Plain bars are horizontal
// only; the `vertical` flag is honoured by the scroll bar alone.
#pragma once

#include "gl/widgets/ZGLControl.h"

class ZGLRenderInfo;

enum ZGLBarKey : uint32_t {
  kZGLBarKeyTextureStops = 23,
  kZGLBarKeyStartCap = 24,
  kZGLBarKeyEndCap = 25,
};

class ZGLBar : public ZGLControl {
  Z_DECLARE_CLASS(ZGLBar, ZGLControl)

 public:
  // Floats a vertex: x, y, z, u, v.
  static constexpr int32_t kVertexStride = 5;

  ZGLBar();
  ~ZGLBar() override;

  static void create(ZSmartPtr<ZGLBar>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  // The manager, the premultiplied texturing effect and a mesh of three
  // quads (twelve zeroed vertices).
  void attach(ZGLRenderManager* manager) override;
  // World matrix and the published transform; the offsets are not taken.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  // The rectangle, then the twelve vertices when there is a texture.
  void setBoundingRect(const ZRect& rect) override;

  void setTextureStops(float t0, float t1, float t2, float t3);
  void setStartCap(float length);
  void setEndCap(float length);

  // Applied values (main thread).
  const float* textureStops() const { return m_textureStops; }
  float startCap() const { return m_startCap; }
  float endCap() const { return m_endCap; }

  // Set directly by owners (the scroll tree sets it on its vertical bar).
  bool m_vertical = false;

 protected:
  // A mesh of zeroed vertices with the given indices becomes the model.
  void makeMesh(int32_t vertexCount, const uint32_t* indices, int32_t indexCount);
  // A texture with an image, a vertex buffer and an effect program.
  bool hasDrawingParts() const;
  // Into the model's array and its vertex buffer; unchanged values are
  // not sent again.
  void writeVertices(const float* values, int32_t count);
  // Draws the mesh with the applied alpha through modelView (points or
  // pixels to the tree's space); the picking pass draws it flat in the
  // object's picking colour.
  void drawMesh(ZGLRenderInfo* info, const ZGLMatrix4& modelView);
  // The sprite's prepare-time offset minus the view origin, which the
  // sprite's draw step adds to its rectangle.
  ZPoint drawOffset() const;
  void setTextureStopsNow(float t0, float t1, float t2, float t3);

 private:
  float m_textureStops[4] = {0.5f, 0.44f, 0.56f, 0.5f};
  float m_startCap = 0;
  float m_endCap = 0;
};
