// The toolkit's push and toggle button: a control with two sets of four
// state images (an "on" set and an "off" set, each normal, pushed, disabled
// and hovered), the pushed, on, toggles and hovered states, pointer
// tracking through the render manager, an action list and a double-tap
// list. It picks the image to draw once per frame, in its prepare pass,
// from the applied states; a missing image falls back to a sibling, and an
// empty choice draws nothing. All four handlers act only while the button
// is enabled, except the hint step of hover events.
//
// Properties: 23-26 the "on" images and 27-30 the "off" images (normal,
// pushed, disabled, hovered: key 23 + 4 × (0 on, 1 off) + state), 31
// pushed, 32 on, 33 toggles, 34 hovered (boolean numbers).
//
// Threading: the property setters and getters on any thread, through the
// render manager. The handlers, the apply operations, fireAction and the
// prepare pass run on the main thread; the lists' callbacks run there,
// synchronously inside the handler. The button owns its eight state
// textures and hands them to the manager for release when it dies.
#pragma once

#include "gl/widgets/ZGLControl.h"

class ZBitmap;
class ZGLTexture;

enum ZGLButtonKey : uint32_t {
  kZGLButtonKeyOnNormalImage = 23,
  kZGLButtonKeyOnPushedImage = 24,
  kZGLButtonKeyOnDisabledImage = 25,
  kZGLButtonKeyOnHoveredImage = 26,
  kZGLButtonKeyOffNormalImage = 27,
  kZGLButtonKeyOffPushedImage = 28,
  kZGLButtonKeyOffDisabledImage = 29,
  kZGLButtonKeyOffHoveredImage = 30,
  kZGLButtonKeyPushed = 31,
  kZGLButtonKeyOn = 32,
  kZGLButtonKeyToggles = 33,
  kZGLButtonKeyHovered = 34,
};

class ZGLButton : public ZGLControl {
  Z_DECLARE_CLASS(ZGLButton, ZGLControl)

 public:
  // The image states, in key order within a set.
  enum State : int32_t { kNormal = 0, kPushed = 1, kDisabled = 2, kHovered = 3 };

  ZGLButton();
  ~ZGLButton() override;

  static void create(ZSmartPtr<ZGLButton>& out, ZGLRenderManager* manager);
  // The image key of a state in the "on" or "off" set.
  static uint32_t imageKey(int32_t state, bool on) {
    return kZGLButtonKeyOnNormalImage + 4 * (on ? 0 : 1) + static_cast<uint32_t>(state);
  }

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Chooses the state texture, except in the picking pass, then the
  // sprite's own step.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void handleTouch(ZGLMultiTouchEvent* event) override;
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  // The textured object's handling, then every state texture that exists.
  void applyTextureFilter(int32_t filter) override;
  // Disabling also clears hovered.
  void setEnabledNow(bool enabled) override;

  // Notifies the released-inside list, then the action list.
  virtual void fireAction();
  // Rendering side: keep the bitmap and upload it into the state's texture
  // (made on first use); the off-normal texture also becomes the current
  // one at once.
  virtual void applyNormalImage(ZBitmap* bitmap, bool on);
  virtual void applyPushedImage(ZBitmap* bitmap, bool on);
  virtual void applyDisabledImage(ZBitmap* bitmap, bool on);
  virtual void applyHoveredImage(ZBitmap* bitmap, bool on);

  // Through the manager. Setting the off-normal image also sets the
  // sprite's bitmap (key 13), so the button's natural size follows it.
  void normalImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void pushedImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void disabledImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void hoveredImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void setNormalImage(ZBitmap* bitmap, bool on);
  void setPushedImage(ZBitmap* bitmap, bool on);
  void setDisabledImage(ZBitmap* bitmap, bool on);
  void setHoveredImage(ZBitmap* bitmap, bool on);
  bool isPushed() const;
  void setPushed(bool pushed);
  bool isOn() const;
  void setOn(bool on);
  bool toggles() const;
  void setToggles(bool toggles);
  bool hovered() const;

  // The applied bitmaps (rendering side), no transaction lookup.
  ZBitmap* normalImageNow(bool on) const { return m_images[slot(kNormal, on)].get(); }
  ZBitmap* pushedImageNow(bool on) const { return m_images[slot(kPushed, on)].get(); }
  ZBitmap* disabledImageNow(bool on) const { return m_images[slot(kDisabled, on)].get(); }
  ZBitmap* hoveredImageNow(bool on) const { return m_images[slot(kHovered, on)].get(); }
  ZGLTexture* stateTexture(int32_t state, bool on) const {
    return m_textures[slot(state, on)].get();
  }
  bool pushedNow() const { return m_pushed; }
  bool onNow() const { return m_on; }
  bool hoveredNow() const { return m_hovered; }

  // A mouse press makes the button the manager's tracking object, so that
  // it receives the release wherever it happens. Callers may clear it.
  bool m_tracksPointer = true;
  ZGLControlEventList m_actionEvents;
  ZGLControlEventList m_doubleTapEvents;

 private:
  static size_t slot(int32_t state, bool on) {
    return static_cast<size_t>(4 * (on ? 0 : 1) + state);
  }
  void applyImage(ZBitmap* bitmap, int32_t state, bool on);
  void image(ZSmartPtr<ZBitmap>& out, int32_t state, bool on) const;
  void setImage(ZBitmap* bitmap, int32_t state, bool on);
  bool flag(uint32_t key) const;
  void setFlag(uint32_t key, bool value);
  // The press-end shared by touch, mouse and pen: unpush, stop tracking,
  // then act (a toggle flips first) or report a release outside.
  void endPress(bool inside);
  ZGLTexture* chooseTexture() const;

  ZSmartPtr<ZGLTexture> m_textures[8];
  ZSmartPtr<ZBitmap> m_images[8];
  bool m_pushed = false;
  bool m_on = false;
  bool m_toggles = false;
  bool m_hovered = false;
};
