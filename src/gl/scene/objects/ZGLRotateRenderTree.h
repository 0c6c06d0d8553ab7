// A scroll render tree that shows its content as a plane in three
// dimensions: the content lies in the x-z plane, seen from a camera above
// the content offset, tilted about the x axis and turned about the
// vertical axis. One-finger pans turn and tilt the plane, with inertia on
// the turn; two-finger pans scroll it; zoom gestures zoom it. It draws on
// a white, depth-tested background with its children culled to the view;
// the owner sets its projection (its bounds no longer do).
//
// Properties 41 rotation enabled (ZGLBoolValue), 42 tilt and 43 rotation
// (radians, numbers), 44 angular velocity (x tilt, y rotation).
//
// Threading: setters, getters and animations on any thread through the
// render manager; the apply forms, the frame step and the handlers on the
// main thread.
#pragma once

#include "gl/scene/objects/ZGLScrollRenderTree.h"

struct ZGLAnimationCurve;

enum ZGLRotateRenderTreeKey : uint32_t {
  kZGLRotateKeyRotationEnabled = 41,
  kZGLRotateKeyTilt = 42,
  kZGLRotateKeyRotation = 43,
  kZGLRotateKeyAngularVelocity = 44,
};

class ZGLRotateRenderTree : public ZGLScrollRenderTree {
  Z_DECLARE_CLASS(ZGLRotateRenderTree, ZGLScrollRenderTree)

 public:
  ZGLRotateRenderTree();
  ~ZGLRotateRenderTree() override;

  static void create(ZSmartPtr<ZGLRotateRenderTree>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // White background, depth test and writes, depth clearing, culling.
  void attach(ZGLRenderManager* manager) override;
  // Steps the motion, then prepares the children under the camera.
  void prepareTree(ZGLPrepareInfo* info) override;
  // Pans turn, tilt or scroll; other events go to handleScrollGesture.
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  // The scroll step, then the angles' inertia.
  bool stepInertia(double viewWidth, double viewHeight, double dt) override;
  // The zoom clamped to the bounds; the offset is left alone.
  void setZoomScale(float scale) override;

  // The scroll tree's pan and zoom handling.
  virtual void handleScrollGesture(ZGLHiLevelEvent* event);
  // The sign applied to horizontal pans: -1 here.
  virtual int32_t rotationDirection(const ZPoint& start, double radiansPerPoint,
                                    const ZPoint& translation);
  virtual void applyRotationEnabled(bool enabled);

  bool isRotationEnabled() const;
  void setRotationEnabled(bool enabled);
  float tilt() const;
  void setTilt(float tilt);
  float rotation() const;
  void setRotation(float rotation);
  void animateTilt(float target, float duration, float delay);
  void animateRotation(float target, float duration, float delay);
  void animateTiltWithCurve(float target, const ZGLAnimationCurve& curve, float duration,
                            float delay);
  void animateRotationWithCurve(float target, const ZGLAnimationCurve& curve, float duration,
                                float delay);
  // Held inside the tilt limits while both limit flags are set.
  void applyTilt(float tilt);
  // Brought into [0, 2π].
  void applyRotation(float rotation);
  // Animates offset and zoom so that the box fills the view from the
  // current tilt and rotation.
  void focusOnBox(const ZGLBBox& box, float duration, float delay);

  float tiltNow() const { return m_tilt; }
  float rotationNow() const { return m_rotation; }
  const ZPoint& angularVelocityNow() const { return m_angularVelocity; }
  bool rotatingNow() const { return m_rotating; }

  float m_minimumTilt = -1.396239995956421f;
  float m_maximumTilt = 0.9599149823188782f;
  bool m_tiltLimitsOn = true;
  bool m_tiltLimitsArmed = true;
  bool m_tiltInertia = false;
  bool m_rotationInertia = true;

 private:
  void animateAngle(float target, uint32_t key, const ZGLAnimationCurve* curve, float duration,
                    float delay);

  float m_tilt = 3.14159265358979f;
  float m_rotation = -1.5707963267949f;
  float m_tiltAtPanStart = 1.5707963267949f;
  float m_rotationAtPanStart = 13.0f;
  bool m_rotationEnabled = true;
  bool m_scrollPanActive = false;
  bool m_rotating = false;
  ZPoint m_angularVelocity;
  int32_t m_rotationDirection = 0;
};
