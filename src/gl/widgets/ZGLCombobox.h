// A drop-down selection control: a button whose image is stretched
// horizontally in three slices and whose text (a child text label) is the
// selected item. Pressing it opens a list of item buttons below it, hung
// from the manager's root renderer and drawn by the combo box itself into
// bitmaps (one bitmap per item image); choosing an item selects it, closes
// the list and notifies selectionChangedEvents. The list moves left so that
// it does not pass the right edge of the view.
//
// Properties: 35 items (an array of strings), 36 selected index (an integer
// number), 37 open (a boolean number); 21-34 as the button.
//
// Threading: the setters and getters on any thread, through the render
// manager. Layout, item images, the apply forms and the handlers run on the
// main thread during the frame or dispatch; selectionChangedEvents run
// there, synchronously inside the handler, under the manager's lock when
// dispatch holds it. The combo box owns its label, its list and the item
// buttons in it.
#pragma once

#include <cstdint>

#include "foundation/ZSelector.h"
#include "gl/widgets/ZGLButton.h"

class ZArray;
class ZColor;
class ZGLTextLabel;

enum ZGLComboboxKey : uint32_t {
  kZGLComboboxKeyItems = 35,
  kZGLComboboxKeySelectedIndex = 36,
  kZGLComboboxKeyOpen = 37,
};

class ZGLCombobox : public ZGLButton {
  Z_DECLARE_CLASS(ZGLCombobox, ZGLButton)

 public:
  using SelectionList = ZSelectorList<ZGLCombobox*>;

  static void create(ZSmartPtr<ZGLCombobox>& out, ZGLRenderManager* manager);
  ~ZGLCombobox() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  void setRenderManager(ZGLRenderManager* manager) override;
  // Layout, item images and the list's place, then the button's step.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  void applyContentScale(float scale) override;
  void applyFontScale(float scale) override;
  bool hitTestMouse(ZGLMouseEvent* event) override;
  bool hitTestTablet(ZGLTabletEvent* event) override;
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  void setBoundingRect(const ZRect& rect) override;
  // The button's action, then the list opens or closes.
  void fireAction() override;
  void applyNormalImage(ZBitmap* bitmap, bool on) override;
  void applyPushedImage(ZBitmap* bitmap, bool on) override;
  void applyDisabledImage(ZBitmap* bitmap, bool on) override;
  void applyHoveredImage(ZBitmap* bitmap, bool on) override;

  // Through the manager. Opening hangs the list from the root renderer,
  // closing takes it off again.
  void items(ZSmartPtr<ZArray>& out) const;
  void setItems(ZArray* items);
  int32_t selectedIndex() const;
  void setSelectedIndex(int32_t index);
  bool isOpen() const;
  void setOpen(bool open);

  // Rendering side. An index outside the item buttons is ignored.
  void applySelectedIndex(int32_t index);
  void applyOpen(bool open);

  ZGLTextLabel* label() const { return m_label.get(); }
  ZGLSceneObject* list() const { return m_list.get(); }
  // The item button at an index, or null (main thread).
  ZGLButton* itemButton(uint64_t index) const;
  bool openNow() const { return m_open; }
  int32_t selectedIndexNow() const { return m_selectedIndex; }

  SelectionList m_selectionChangedEvents;

 protected:
  ZGLCombobox();
  ZGLMatrix4 modelMatrix() const override;

 private:
  void rebuildItems(ZArray* items);
  void layOut(double w, double h, double s, int64_t tw, int64_t th);
  void drawItemImages(double w, double h, double s, int64_t tw);
  void buildBackgroundModel(double w, double h, double s, int64_t tw);
  void placeItems();
  void placeList(const ZGLPrepareInfo* info);
  void itemSelected(ZGLControl* item);
  void itemReleasedOutside(ZGLControl* item);
  void hoverItem(ZGLButton* item, const ZPoint& at);
  uint64_t itemCount() const;

  ZSmartPtr<ZGLTextLabel> m_label;
  ZSmartPtr<ZArray> m_items;
  ZSmartPtr<ZColor> m_listBackgroundColor;
  ZSmartPtr<ZColor> m_highlightColor;
  int32_t m_selectedIndex = 0;
  bool m_needsLayout = false;
  bool m_needsItemImages = false;
  bool m_open = false;
  ZSmartPtr<ZGLButton> m_hoveredItem;
  ZSmartPtr<ZGLSceneObject> m_list;
  int64_t m_builtWidth = 0, m_builtHeight = 0;
  int64_t m_builtImageWidth = 0, m_builtImageHeight = 0;
  float m_capRatio = 0.5f;
  // Points; every item is this size.
  ZSize m_itemSize;
};
