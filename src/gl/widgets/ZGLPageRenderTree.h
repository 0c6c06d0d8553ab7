// A scroll render tree whose content is a horizontal row of pages, each one
// viewport wide. A drag snaps to whole pages when released; owners scroll,
// jump or cross-fade to a page; listeners hear of page and page-count
// changes. The tree builds its own page control when attached: a row of
// page buttons (dots) over a background bar when they fit, otherwise a
// compact row of first, previous, "n / m" label, next and last, plus a
// full-viewport overlay through which it wraps around between the ends.
// Pinches never zoom it.
//
// The page width is the frame's width in the operations called from
// outside the frame, the bounding box's in the layout and in the Now forms.
//
// Properties 41 to 48: the page buttons' images (normal, pushed, disabled,
// hovered; on then off for each), 49 the buttons' margins, 50 the page (a
// negative value: derived from the offset), 51 the layout rectangle
// (applying it lays the control out; not readable). Subclasses number
// theirs from 52.
//
// Threading: main thread only, as the scroll tree. The layout and the
// cross fade's jump run inside the frame, under the manager's lock; the
// page operations run from event handlers and owners' code and change
// properties through the manager. The page listeners and the controls'
// actions are called synchronously from those operations; the page-count
// listeners from the layout, so under the manager's lock: they may set
// properties but must not wait for a frame. The tree owns its page
// control, its images and its listener lists.
#pragma once

#include <cstdint>

#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLScrollRenderTree.h"
#include "gl/widgets/ZGLPageButtonsMarginValue.h"

class ZColor;
class ZGLBar;
class ZGLButton;
class ZGLControl;
class ZGLPageControlHolder;
class ZGLPageCrossFade;
class ZGLPageNavHolder;
class ZGLTextLabel;

enum ZGLPageRenderTreeKey : uint32_t {
  kZGLPageKeyNormalImageOn = 41,
  kZGLPageKeyNormalImageOff = 42,
  kZGLPageKeyPushedImageOn = 43,
  kZGLPageKeyPushedImageOff = 44,
  kZGLPageKeyDisabledImageOn = 45,
  kZGLPageKeyDisabledImageOff = 46,
  kZGLPageKeyHoveredImageOn = 47,
  kZGLPageKeyHoveredImageOff = 48,
  kZGLPageKeyButtonsMargins = 49,
  kZGLPageKeyPage = 50,
  kZGLPageKeyLayoutRect = 51,
};

class ZGLPageRenderTree : public ZGLScrollRenderTree {
  Z_DECLARE_CLASS(ZGLPageRenderTree, ZGLScrollRenderTree)

 public:
  // Called with (tree, number); the tree is held for the call.
  using PageListeners = ZSelectorList<ZGLPageRenderTree*, int64_t>;
  static constexpr int64_t kNoPage = -10;

  ZGLPageRenderTree();
  ~ZGLPageRenderTree() override;

  static void create(ZSmartPtr<ZGLPageRenderTree>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The render tree's attach, then the page control.
  void attach(ZGLRenderManager* manager) override;
  // Lays the control out first when something changed since the last time.
  void prepareTree(ZGLPrepareInfo* info) override;
  void setBoundingRect(const ZRect& rect) override;
  void beginDragging() override;
  void dragBy(const ZPoint& translation, const ZPoint& velocity) override;
  void endDragging() override;
  void applyContentRect(const ZRect& rect) override;
  // Pinches do nothing.
  void beginZooming() override {}
  void zoomBy(float, float) override {}
  void endZooming() override {}

  // Through the manager: the page property when set, else derived from the
  // offset; kNoPage while the content or the frame has no width.
  int64_t currentPage() const;
  // Content width over frame width, rounded up; 0 without widths.
  int64_t pageCount() const;
  // The same from the applied fields and the bounding box (rendering side).
  int64_t pageCountFromFields() const;
  int64_t currentPageFromFields() const;
  static int64_t pageCountForRects(const ZRect& page, const ZRect& content);
  static int64_t pageForOffset(const ZRect& page, const ZRect& content, double offsetX);

  void scrollToPage(int64_t page, float duration, float delay);
  void setPage(int64_t page);
  // Shows the overlay and starts its fade; the page changes under it once
  // it is opaque.
  void crossFadeToPage(int64_t page, float duration, float delay);
  void updatePageIndicators(int64_t page);
  // The dot of the page on, every other off.
  void selectPageButton(int64_t page);
  // Relabels and re-centres the compact row while it is shown.
  void updatePageLabel(int64_t page);

  // The page buttons' images, through the manager.
  void normalImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void pushedImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void disabledImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void hoveredImage(ZSmartPtr<ZBitmap>& out, bool on) const;
  void setNormalImage(ZBitmap* bitmap, bool on);
  void setPushedImage(ZBitmap* bitmap, bool on);
  void setDisabledImage(ZBitmap* bitmap, bool on);
  void setHoveredImage(ZBitmap* bitmap, bool on);
  // Rendering side: store and ask for a layout.
  void applyNormalImage(ZBitmap* bitmap, bool on);
  void applyPushedImage(ZBitmap* bitmap, bool on);
  void applyDisabledImage(ZBitmap* bitmap, bool on);
  void applyHoveredImage(ZBitmap* bitmap, bool on);

  void navBarBitmap(ZSmartPtr<ZBitmap>& out) const;
  void setNavBarBitmap(ZBitmap* bitmap);
  ZGLPageButtonsMargins buttonsMargins() const;
  void setButtonsMargins(double edgeMargin, double spacing, double verticalOffset);
  ZRect navigationRect() const;
  void setCrossFadeColor(ZColor* color);
  void setPageLabelColor(ZColor* color);

  // Applied state and the control's parts (main thread); null before
  // attach.
  int64_t pageNow() const { return m_page; }
  bool layoutDirty() const { return m_layoutDirty; }
  int64_t dragPageDelta() const { return m_dragPageDelta; }
  bool dragCommitted() const { return m_dragCommitted; }
  ZGLPageNavHolder* navHolder() const { return m_navHolder.get(); }
  ZGLBar* navBar() const { return m_navBar.get(); }
  ZGLPageControlHolder* dotsHolder() const { return m_dotsHolder.get(); }
  ZGLPageControlHolder* controlsHolder() const { return m_controlsHolder.get(); }
  ZGLButton* firstButton() const { return m_firstButton.get(); }
  ZGLButton* previousButton() const { return m_previousButton.get(); }
  ZGLTextLabel* pageLabel() const { return m_pageLabel.get(); }
  ZGLButton* nextButton() const { return m_nextButton.get(); }
  ZGLButton* lastButton() const { return m_lastButton.get(); }
  ZGLPageCrossFade* crossFade() const { return m_crossFade.get(); }

  PageListeners m_pageCountListeners;
  PageListeners m_pageListeners;

 private:
  // The image slot and property key of a state (ZGLButton's order).
  static size_t imageSlot(int32_t state, bool on) {
    return static_cast<size_t>(4 * (on ? 0 : 1) + state);
  }
  static uint32_t imageKey(int32_t state, bool on) {
    return kZGLPageKeyNormalImageOn + 2 * static_cast<uint32_t>(state) + (on ? 0 : 1);
  }
  void image(ZSmartPtr<ZBitmap>& out, int32_t state, bool on) const;
  void setImage(ZBitmap* bitmap, int32_t state, bool on);
  void applyImage(ZBitmap* bitmap, int32_t state, bool on);

  double frameWidth() const;
  void setPageProperty(int64_t page);
  void notifyPage(int64_t page, int64_t old);
  void layoutPageControl(const ZRect& r);
  void layoutDots(const ZRect& r, int64_t n, int64_t c);
  void layoutCompact(const ZRect& r, int64_t n, int64_t c);
  void addPageButton();
  void moveToTop(ZGLSceneObject* child);
  // The cross fade's page-reached step: the page changes unseen.
  void jumpToPage(int64_t page);

  void firstPressed(ZGLControl* sender);
  void previousPressed(ZGLControl* sender);
  void nextPressed(ZGLControl* sender);
  void lastPressed(ZGLControl* sender);
  void dotPressed(ZGLControl* sender);

  bool m_layoutDirty = false;
  bool m_dragCommitted = false;
  int64_t m_dragPageDelta = 0;
  int64_t m_page = kNoPage;
  int64_t m_dragStartPage = kNoPage;
  int64_t m_lastPageCount = 0;
  ZSmartPtr<ZBitmap> m_images[8];
  ZSmartPtr<ZGLPageNavHolder> m_navHolder;
  ZSmartPtr<ZGLBar> m_navBar;
  ZSmartPtr<ZGLPageControlHolder> m_dotsHolder;
  ZSmartPtr<ZGLPageControlHolder> m_controlsHolder;
  ZGLPageButtonsMargins m_buttonsMargins;
  ZSmartPtr<ZGLButton> m_firstButton;
  ZSmartPtr<ZGLButton> m_previousButton;
  ZSmartPtr<ZGLTextLabel> m_pageLabel;
  ZSmartPtr<ZGLButton> m_nextButton;
  ZSmartPtr<ZGLButton> m_lastButton;
  ZSmartPtr<ZGLPageCrossFade> m_crossFade;
};
