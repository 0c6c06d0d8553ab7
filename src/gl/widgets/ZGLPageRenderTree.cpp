/*
 * Turns a scrolling tree into pages as wide as its frame, with a control that shows and changes
 * the current page. Buttons, dots and drags end in scrollToPage or crossFadeToPage, which update
 * the indicators first, then move the content and tell the page listeners. Changes of size,
 * content size or images only set m_layoutDirty; the next prepareTree sends a layout rectangle as
 * a property, and applying it runs layoutPageControl, which chooses between a row of dots and a
 * compact row with a label. Code reached from that layout works on fields and apply methods, while
 * the public setters go through setProperty.
 */
#include "gl/widgets/ZGLPageRenderTree.h"
#include "foundation/ZThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLVertexRepo.h"
#include "gl/widgets/ZGLBar.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLPageButton.h"
#include "gl/widgets/ZGLPageControlHolder.h"
#include "gl/widgets/ZGLPageCrossFade.h"
#include "gl/widgets/ZGLPageNavHolder.h"
#include "gl/widgets/ZGLTextLabel.h"

Z_CLASS_NAME_DEF(ZGLPageRenderTree);

namespace {

// Seconds for the page changes started by the buttons, the dots and the end of a drag.
constexpr float kPageDuration = 0.25f;

// Two 64-bit numbers take at most 20 characters each; with the separator and the terminator that
// is 44, so 48 is enough.
void pageText(ZSmartPtr<ZString>& out, int64_t page, int64_t count) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld / %lld", static_cast<long long>(page),
                static_cast<long long>(count));
  ZString::stringWithUTF8String(out, text);
}

// Applies the value to the object at once through applyProperty, not through setProperty, for use
// while a layout is being applied.
void applyFlag(ZGLObject* object, bool value, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, value);
  object->applyProperty(n.get(), key);
}

void applyRect(ZGLObject* object, const ZRect& rect, uint32_t key) {
  ZSmartPtr<ZGLRectValue> v;
  ZGLRectValue::create(v, rect);
  object->applyProperty(v.get(), key);
}

// Rounds toward zero, so -3.5 becomes -3 and not -4.
ZRect truncated(double x, double y, double w, double h) {
  return ZRect{{std::trunc(x), std::trunc(y)}, {std::trunc(w), std::trunc(h)}};
}

// The compact row (first, previous, label, next, last) centred in a view
// of the given width: each control's rectangle, and the row's.
ZRect compactRow(const double (&w)[5], const double (&h)[5], double spacing, double verticalOffset,
                 double viewWidth, ZRect (&out)[5]) {
  // Example: widths 10, 10, 40, 10, 10 with spacing 5 make a row of 20 + 80 = 100. In a view 200
  // wide it starts at 50, and the controls stand at 50, 65, 80, 125 and 140.
  double rowWidth = 4 * spacing;
  double rowHeight = 0;
  for (int i = 0; i < 5; ++i) {
    rowWidth += w[i];
    rowHeight = std::max(rowHeight, h[i]);
  }
  const double x0 = (viewWidth - rowWidth) / 2;
  double x = x0;
  for (int i = 0; i < 5; ++i) {
    // Lower controls are centred on the tallest one: beside a label 14 high, a button 10 high sits
    // 2 below the top of the row. Only the positions are truncated; x itself keeps its fraction,
    // so rounding does not add up along the row.
    out[i] =
        ZRect{{std::trunc(x), std::trunc(verticalOffset + (rowHeight - h[i]) / 2)}, {w[i], h[i]}};
    x += w[i] + spacing;
  }
  return truncated(x0, verticalOffset, rowWidth, rowHeight);
}

}  // namespace

ZGLPageRenderTree::ZGLPageRenderTree() {
  m_bouncesZoom = false;
  m_verticalDragAlways = false;
}

ZGLPageRenderTree::~ZGLPageRenderTree() = default;

void ZGLPageRenderTree::create(ZSmartPtr<ZGLPageRenderTree>& out, ZGLRenderManager* manager) {
  ZAssertMainThread();
  out = new ZGLPageRenderTree();
  out->attach(manager);
}

// Properties.

bool ZGLPageRenderTree::applyProperty(ZObject* value, uint32_t key) {
  ZAssertMainThread();
  if (key >= kZGLPageKeyNormalImageOn && key <= kZGLPageKeyHoveredImageOff) {
    // The image keys run in pairs, on before off, one pair per button state. Index 5 is therefore
    // state 2, off. propertyValue decodes them the same way, so both depend on the order of the
    // keys.
    const uint32_t index = key - kZGLPageKeyNormalImageOn;
    applyImage(zCast<ZBitmap>(value), static_cast<int32_t>(index / 2), index % 2 == 0);
    return true;
  }
  switch (key) {
    case kZGLPageKeyButtonsMargins: {
      auto* m = zCast<ZGLPageButtonsMarginValue>(value);
      m_buttonsMargins = m ? m->margins() : ZGLPageButtonsMargins{};
      return true;
    }
    case kZGLPageKeyPage: {
      auto* n = zCast<ZNumber>(value);
      // A missing value clears the stored page, after which the current page is worked out from
      // the scroll offset.
      m_page = n ? n->longLongValue() : kNoPage;
      return true;
    }
    case kZGLPageKeyLayoutRect: {
      auto* r = zCast<ZGLRectValue>(value);
      // This key acts as a command: applying it runs the layout and stores nothing, so reading it
      // back gives null.
      layoutPageControl(r ? r->rect() : ZRect());
      return true;
    }
    default:
      return ZGLScrollRenderTree::applyProperty(value, key);
  }
}

void ZGLPageRenderTree::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZAssertMainThread();
  if (key >= kZGLPageKeyNormalImageOn && key <= kZGLPageKeyHoveredImageOff) {
    const uint32_t index = key - kZGLPageKeyNormalImageOn;
    out = m_images[imageSlot(static_cast<int32_t>(index / 2), index % 2 == 0)].get();
    return;
  }
  switch (key) {
    case kZGLPageKeyButtonsMargins: {
      ZSmartPtr<ZGLPageButtonsMarginValue> v;
      ZGLPageButtonsMarginValue::create(v, m_buttonsMargins);
      out = v.get();
      return;
    }
    case kZGLPageKeyPage: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInteger(n, m_page);
      out = n.get();
      return;
    }
    case kZGLPageKeyLayoutRect:
      out = nullptr;
      return;
    default:
      ZGLScrollRenderTree::propertyValue(out, key);
  }
}

void ZGLPageRenderTree::image(ZSmartPtr<ZBitmap>& out, int32_t state, bool on) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, imageKey(state, on));
  out = zCast<ZBitmap>(value.get());
}

void ZGLPageRenderTree::setImage(ZBitmap* bitmap, int32_t state, bool on) {
  setProperty(bitmap, imageKey(state, on));
}

void ZGLPageRenderTree::applyImage(ZBitmap* bitmap, int32_t state, bool on) {
  m_images[imageSlot(state, on)] = bitmap;
  // The size of the normal off image decides between dots and the compact row, so a new image
  // needs a new layout.
  m_layoutDirty = true;
}

void ZGLPageRenderTree::normalImage(ZSmartPtr<ZBitmap>& out, bool on) const {
  ZAssertMainThread();
  image(out, ZGLButton::kNormal, on);
}
void ZGLPageRenderTree::pushedImage(ZSmartPtr<ZBitmap>& out, bool on) const {
  ZAssertMainThread();
  image(out, ZGLButton::kPushed, on);
}
void ZGLPageRenderTree::disabledImage(ZSmartPtr<ZBitmap>& out, bool on) const {
  ZAssertMainThread();
  image(out, ZGLButton::kDisabled, on);
}
void ZGLPageRenderTree::hoveredImage(ZSmartPtr<ZBitmap>& out, bool on) const {
  ZAssertMainThread();
  image(out, ZGLButton::kHovered, on);
}
void ZGLPageRenderTree::setNormalImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  setImage(bitmap, ZGLButton::kNormal, on);
}
void ZGLPageRenderTree::setPushedImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  setImage(bitmap, ZGLButton::kPushed, on);
}
void ZGLPageRenderTree::setDisabledImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  setImage(bitmap, ZGLButton::kDisabled, on);
}
void ZGLPageRenderTree::setHoveredImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  setImage(bitmap, ZGLButton::kHovered, on);
}
void ZGLPageRenderTree::applyNormalImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  applyImage(bitmap, ZGLButton::kNormal, on);
}
void ZGLPageRenderTree::applyPushedImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  applyImage(bitmap, ZGLButton::kPushed, on);
}
void ZGLPageRenderTree::applyDisabledImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  applyImage(bitmap, ZGLButton::kDisabled, on);
}
void ZGLPageRenderTree::applyHoveredImage(ZBitmap* bitmap, bool on) {
  ZAssertMainThread();
  applyImage(bitmap, ZGLButton::kHovered, on);
}

void ZGLPageRenderTree::navBarBitmap(ZSmartPtr<ZBitmap>& out) const {
  ZAssertMainThread();
  // Cleared first, so the caller gets null rather than an old bitmap when there is no bar yet.
  out = nullptr;
  if (m_navBar) m_navBar->bitmap(out);
}

void ZGLPageRenderTree::setNavBarBitmap(ZBitmap* bitmap) {
  ZAssertMainThread();
  if (m_navBar) m_navBar->setBitmap(bitmap);
}

ZGLPageButtonsMargins ZGLPageRenderTree::buttonsMargins() const {
  ZAssertMainThread();
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLPageKeyButtonsMargins);
  auto* m = zCast<ZGLPageButtonsMarginValue>(value.get());
  return m ? m->margins() : ZGLPageButtonsMargins{};
}

void ZGLPageRenderTree::setButtonsMargins(double edgeMargin, double spacing,
                                          double verticalOffset) {
  ZAssertMainThread();
  ZSmartPtr<ZGLPageButtonsMarginValue> v;
  ZGLPageButtonsMarginValue::create(v, ZGLPageButtonsMargins{edgeMargin, spacing, verticalOffset});
  setProperty(v.get(), kZGLPageKeyButtonsMargins);
}

ZRect ZGLPageRenderTree::navigationRect() const {
  ZAssertMainThread();
  return m_navHolder ? m_navHolder->rect() : ZRect();
}

void ZGLPageRenderTree::setCrossFadeColor(ZColor* color) {
  ZAssertMainThread();
  if (m_crossFade) m_crossFade->setColor(color);
}

void ZGLPageRenderTree::setPageLabelColor(ZColor* color) {
  ZAssertMainThread();
  if (m_pageLabel) m_pageLabel->setTextColor(color);
}

// Building the page control.

void ZGLPageRenderTree::attach(ZGLRenderManager* manager) {
  ZAssertMainThread();
  // The base class is attached first, because the rest adds children to this tree.
  ZGLScrollRenderTree::attach(manager);

  ZGLPageCrossFade::create(m_crossFade, manager);
  m_crossFade->applyVisible(false);
  // The overlay calls back when it has reached the page, and the content jumps at that moment.
  m_crossFade->m_pageReachedCallbacks.add(newSelector(this, &ZGLPageRenderTree::jumpToPage));
  addChild(m_crossFade.get());

  ZGLPageNavHolder::create(m_navHolder, manager);
  addChild(m_navHolder.get());

  ZGLBar::create(m_navBar, manager);
  m_navBar->setTextureStops(0.5f, 0.5f, 0.5f, 0.5f);
  m_navHolder->addChild(m_navBar.get());

  ZGLPageControlHolder::create(m_dotsHolder, manager);
  ZGLPageControlHolder::create(m_controlsHolder, manager);
  // Both rows start hidden; the layout shows one and hides the other once it knows how many pages
  // there are and how much room.
  m_dotsHolder->applyVisible(false);
  m_controlsHolder->applyVisible(false);
  m_navHolder->addChild(m_dotsHolder.get());
  m_navHolder->addChild(m_controlsHolder.get());

  ZGLButton::create(m_firstButton, manager);
  ZGLButton::create(m_previousButton, manager);
  ZGLTextLabel::create(m_pageLabel, manager);
  ZSmartPtr<ZFont> font;
  ZFont::systemFont(font, 12);
  m_pageLabel->applyFont(font.get());
  ZGLButton::create(m_nextButton, manager);
  ZGLButton::create(m_lastButton, manager);
  // Left to right, as updatePageLabel and layoutCompact list them too. Both treat index 2 as the
  // label.
  ZGLSprite* controls[] = {m_firstButton.get(), m_previousButton.get(), m_pageLabel.get(),
                           m_nextButton.get(), m_lastButton.get()};
  for (ZGLSprite* control : controls) {
    control->m_cullable = false;
    m_controlsHolder->addChild(control);
  }
  m_firstButton->m_actionEvents.add(newSelector(this, &ZGLPageRenderTree::firstPressed));
  m_previousButton->m_actionEvents.add(newSelector(this, &ZGLPageRenderTree::previousPressed));
  m_nextButton->m_actionEvents.add(newSelector(this, &ZGLPageRenderTree::nextPressed));
  m_lastButton->m_actionEvents.add(newSelector(this, &ZGLPageRenderTree::lastPressed));

  // Prepared wherever the content has scrolled to.
  m_navHolder->m_cullable = false;
  m_navBar->m_cullable = false;
  m_dotsHolder->m_cullable = false;
  m_controlsHolder->m_cullable = false;
}

void ZGLPageRenderTree::firstPressed(ZGLControl*) {
  if (currentPage() != 0) scrollToPage(0, kPageDuration, 0);
}

// Steps back one page, or wraps from the first page to the last with a cross fade, which avoids
// scrolling through everything between. With 5 pages, page 0 leads to page 4.
void ZGLPageRenderTree::previousPressed(ZGLControl*) {
  const int64_t current = currentPage();
  if (current <= 0)
    crossFadeToPage(pageCount() - 1, kPageDuration, 0);
  else
    scrollToPage(current - 1, kPageDuration, 0);
}

void ZGLPageRenderTree::nextPressed(ZGLControl*) {
  const int64_t current = currentPage();
  // With 5 pages, page 3 scrolls on to 4, while page 4 fails the test (5 < 5) and cross-fades to
  // page 0.
  if (current + 1 < pageCount())
    scrollToPage(current + 1, kPageDuration, 0);
  else
    crossFadeToPage(0, kPageDuration, 0);
}

void ZGLPageRenderTree::lastPressed(ZGLControl*) {
  const int64_t count = pageCount();
  if (count != currentPage() + 1) scrollToPage(count - 1, kPageDuration, 0);
}

void ZGLPageRenderTree::dotPressed(ZGLControl* sender) {
  if (!m_dotsHolder) return;
  ZSmartPtr<ZArray> dots;
  m_dotsHolder->children(dots);
  if (!dots) return;
  // A dot's position among the holder's children is its page number, so nothing but dots in page
  // order may be added to that holder.
  const uint64_t index = dots->indexOfObject(sender);
  if (index == ZNotFound) return;
  const auto page = static_cast<int64_t>(index);
  // The dots are toggling buttons, so a press on the current page's dot can switch it off;
  // selecting the page again restores it without scrolling.
  if (page == currentPage())
    selectPageButton(page);
  else
    scrollToPage(page, kPageDuration, 0);
}

// Pages.

double ZGLPageRenderTree::frameWidth() const { return frame().size.width; }

// A last page that is only partly filled counts as a page: content 1000 wide on pages of 320 gives
// 3.125, so 4. Written as a negated test, the check also turns NaN sizes into 0.
int64_t ZGLPageRenderTree::pageCountForRects(const ZRect& page, const ZRect& content) {
  ZAssertMainThread();
  const double w = page.size.width;
  const double c = content.size.width;
  if (!(w > 0 && c > 0)) return 0;
  return static_cast<int64_t>(std::ceil(c / w));
}

int64_t ZGLPageRenderTree::pageForOffset(const ZRect& page, const ZRect& content, double offsetX) {
  ZAssertMainThread();
  const double w = page.size.width;
  if (!(w > 0 && content.size.width > 0)) return kNoPage;
  // The offset is the centre of the view, so page 2 at width 320 has offset 800, and 800 / 320 =
  // 2.5 gives 2. Truncation keeps small negative offsets on page 0. The result is not limited to
  // the page count.
  return static_cast<int64_t>(std::trunc(offsetX / w));
}

// A stored page wins over the offset, so during an animated scroll this already answers the page
// being scrolled to.
int64_t ZGLPageRenderTree::currentPage() const {
  ZAssertMainThread();
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLPageKeyPage);
  auto* n = zCast<ZNumber>(value.get());
  const int64_t page = n ? n->longLongValue() : kNoPage;
  if (page >= 0) return page;
  return pageForOffset(frame(), contentRect(), contentOffsetValue().x);
}

int64_t ZGLPageRenderTree::pageCount() const {
  ZAssertMainThread();
  return pageCountForRects(frame(), contentRect());
}

// Like pageCount, but taken from the bounding box and the content rectangle field without asking
// for properties, because the layout calls it while a property is being applied.
int64_t ZGLPageRenderTree::pageCountFromFields() const {
  ZAssertMainThread();
  const ZRect box{{0, 0}, {boundingBox().width, boundingBox().height}};
  return pageCountForRects(box, m_contentRect);
}

int64_t ZGLPageRenderTree::currentPageFromFields() const {
  ZAssertMainThread();
  if (m_page >= 0) return m_page;
  const ZRect box{{0, 0}, {boundingBox().width, boundingBox().height}};
  return pageForOffset(box, m_contentRect, m_contentOffset.x);
}

void ZGLPageRenderTree::setPageProperty(int64_t page) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInteger(n, page);
  setProperty(n.get(), kZGLPageKeyPage);
}

// Listeners hear of real changes only. Callers must read the old page before they store the new
// one, or the two would always be equal.
void ZGLPageRenderTree::notifyPage(int64_t page, int64_t old) {
  if (page != old) m_pageListeners.invoke(this, page);
}

// Moves to a page with an animation. The page is not limited here, so callers must pass one that
// exists.
void ZGLPageRenderTree::scrollToPage(int64_t page, float duration, float delay) {
  ZAssertMainThread();
  selectPageButton(page);
  updatePageLabel(page);
  ZGLRenderManager* manager = renderManager();
  const double w = frameWidth();
  const ZPoint o = contentOffsetValue();
  const int64_t old = currentPage();
  if (manager) {
    // A running offset animation is ended first, so that two of them do not drive the same
    // property.
    manager->endPropertyAnimations(this, kZGLScrollKeyContentOffset, 1);
    ZSmartPtr<ZGLZPointValue> from, to;
    ZGLZPointValue::create(from, o);
    // The target is the centre of the page: page 2 at width 320 is 2 * 320 + 160 = 800. The
    // vertical offset is kept.
    ZGLZPointValue::create(to, ZPoint{static_cast<double>(page) * w + w / 2, o.y});
    manager->animateProperty(this, from.get(), to.get(), kZGLScrollKeyContentOffset, false,
                             duration, delay, false);
  }
  // Stored at once, not when the animation ends, so a second press on the next button during the
  // scroll counts from the new page.
  setPageProperty(page);
  notifyPage(page, old);
}

// The same steps as scrollToPage, but the offset is set directly instead of being animated.
void ZGLPageRenderTree::setPage(int64_t page) {
  ZAssertMainThread();
  selectPageButton(page);
  updatePageLabel(page);
  const double w = frameWidth();
  const ZPoint o = contentOffsetValue();
  const int64_t old = currentPage();
  setContentOffset(ZPoint{static_cast<double>(page) * w + w / 2, o.y});
  setPageProperty(page);
  notifyPage(page, old);
}

void ZGLPageRenderTree::crossFadeToPage(int64_t page, float duration, float delay) {
  ZAssertMainThread();
  selectPageButton(page);
  updatePageLabel(page);
  // The page property is not set here. It changes in jumpToPage when the overlay reports the page,
  // so until then currentPage still answers the old one, although the listeners are told below.
  const int64_t old = currentPage();
  if (m_crossFade) {
    // Shown before the fade starts: a hidden overlay never reaches the
    // frame that steps its fade.
    m_crossFade->setVisible(true);
    m_crossFade->startFade(page, duration, delay);
  }
  notifyPage(page, old);
}

// Called by the overlay during a cross fade. It writes the fields directly, moving content and
// page together, and tells no listeners because crossFadeToPage has already done so.
void ZGLPageRenderTree::jumpToPage(int64_t page) {
  const double w = boundingBox().width;
  m_contentOffset.x = static_cast<double>(page) * w + w / 2;
  m_page = page;
}

void ZGLPageRenderTree::updatePageIndicators(int64_t page) {
  ZAssertMainThread();
  selectPageButton(page);
  updatePageLabel(page);
}

// Goes through every dot, so the previous one is switched off as well. A page outside the range
// leaves all dots off, and in the compact layout there are no dots to change.
void ZGLPageRenderTree::selectPageButton(int64_t page) {
  ZAssertMainThread();
  if (!m_dotsHolder) return;
  ZSmartPtr<ZArray> dots;
  m_dotsHolder->children(dots);
  if (!dots) return;
  for (uint64_t i = 0; i < dots->count(); ++i)
    if (auto* dot = zCast<ZGLButton>(dots->objectAtIndexUnretained(i)))
      dot->setOn(static_cast<int64_t>(i) == page);
}

void ZGLPageRenderTree::updatePageLabel(int64_t page) {
  ZAssertMainThread();
  // The label belongs to the compact row; with dots showing there is nothing to update.
  if (!m_controlsHolder || !m_controlsHolder->isVisible()) return;
  ZSmartPtr<ZString> text;
  pageText(text, page + 1, pageCount());
  m_pageLabel->setText(text.get());
  // The text can change width, as from \"9 / 12\" to \"10 / 12\", so the whole row is centred
  // again and the event rectangle follows it.
  const ZSize label = m_pageLabel->measuredTextSize();
  ZGLSprite* row[] = {m_firstButton.get(), m_previousButton.get(), m_pageLabel.get(),
                      m_nextButton.get(), m_lastButton.get()};
  double w[5], h[5];
  for (int i = 0; i < 5; ++i) {
    int32_t iw = 0, ih = 0;
    // The label has no bitmap to measure; its size is the text size rounded up, so that the text
    // is not cut off.
    if (i != 2) row[i]->bitmapSizeInPoints(iw, ih);
    w[i] = i == 2 ? std::ceil(label.width) : iw;
    h[i] = i == 2 ? std::ceil(label.height) : ih;
  }
  const ZGLPageButtonsMargins m = buttonsMargins();
  ZRect frames[5];
  const ZRect nav = compactRow(w, h, m.spacing, m.verticalOffset, frameWidth(), frames);
  for (int i = 0; i < 5; ++i) row[i]->setFrame(frames[i]);
  m_navHolder->setRect(nav);
}

// Dragging.

void ZGLPageRenderTree::beginDragging() {
  ZAssertMainThread();
  ZGLScrollRenderTree::beginDragging();
  // Kept for the whole drag: the page delta is counted from here and not from whatever page the
  // preview shows.
  m_dragStartPage = currentPage();
}

// Works out which page the drag would land on and previews it in the indicators. At width 320, up
// to 16 changes nothing; 20 already aims at the neighbour but shows no preview; beyond 160 the
// drag is committed and previewed; 500 aims two pages on.
void ZGLPageRenderTree::dragBy(const ZPoint& t, const ZPoint& v) {
  ZAssertMainThread();
  ZGLScrollRenderTree::dragBy(t, v);
  const double w = frameWidth();
  if (!(w > 0)) return;
  const double a = std::fabs(t.x);
  if (a > w / 20) {
    const auto n = static_cast<int64_t>(std::round(a / w));
    // Before the drag is committed, a short pull counts as one page, so a flick is enough to turn
    // it. Once committed, pulling back under half a page gives 0 and returns to the start page.
    const int64_t step = n > 0 ? n : (m_dragCommitted ? 0 : 1);
    // Dragging to the right brings in the page on the left, hence the reversed sign.
    m_dragPageDelta = t.x > 0 ? -step : step;
    if (a > w / 2)
      m_dragCommitted = true;
    else if (!m_dragCommitted)
      return;
  } else {
    m_dragPageDelta = 0;
    if (!m_dragCommitted) return;
  }
  // With no pages, the inner max keeps the upper bound at 0; std::clamp requires that it is not
  // below the lower one.
  const int64_t target = std::clamp(m_dragStartPage + m_dragPageDelta, int64_t{0},
                                    std::max(int64_t{0}, pageCount() - 1));
  selectPageButton(target);
  updatePageLabel(target);
}

void ZGLPageRenderTree::endDragging() {
  ZAssertMainThread();
  ZGLScrollRenderTree::endDragging();
  const int64_t count = pageCount();
  int64_t target = m_dragStartPage + m_dragPageDelta;
  // Pulled past the end it started on, the content springs back by itself;
  // flung past an end from farther away, it lands on that end page, which
  // the preview showed, and the page follows what is shown.
  if (count > 0 && (target < 0 || target >= count)) {
    // With 5 pages, a drag from page 4 to target 5 has its end at 4, where it began, so the target
    // stays out of range and no scroll is started. From page 3 with a delta of 2, the end differs
    // from the start, and it scrolls to 4.
    const int64_t end = std::clamp(target, int64_t{0}, count - 1);
    if (end != m_dragStartPage) target = end;
  }
  if (target >= 0 && target < count) scrollToPage(target, kPageDuration, 0);
  // Reset after the target has been used, so that the next drag starts uncommitted and without a
  // leftover delta.
  m_dragPageDelta = 0;
  m_dragStartPage = kNoPage;
  m_dragCommitted = false;
}

// Frame and layout.

void ZGLPageRenderTree::setBoundingRect(const ZRect& rect) {
  ZAssertMainThread();
  const ZGLBBox& box = boundingBox();
  // Compared before the base class takes the new rectangle, while box still holds the old size. A
  // mere move needs no new layout.
  if (rect.size.width != box.width || rect.size.height != box.height) m_layoutDirty = true;
  ZGLScrollRenderTree::setBoundingRect(rect);
}

void ZGLPageRenderTree::applyContentRect(const ZRect& rect) {
  ZAssertMainThread();
  if (rect.size.width != m_contentRect.size.width || rect.size.height != m_contentRect.size.height)
    m_layoutDirty = true;
  ZGLScrollRenderTree::applyContentRect(rect);
}

void ZGLPageRenderTree::prepareTree(ZGLPrepareInfo* info) {
  ZAssertMainThread();
  ZGLRenderManager* manager = renderManager();
  // Without a manager the flag stays set, so the layout is put off and not lost.
  if (m_layoutDirty && manager) {
    ZRect r{{0, 0}, {boundingBox().width, boundingBox().height}};
    // A tree without its own target is laid out in the viewport of the frame being prepared. The
    // layout uses only the size of this rectangle, not its origin.
    if (!usesOwnTarget(info->picking))
      r = ZRect{{info->viewport[0], info->viewport[1]}, {info->viewport[2], info->viewport[3]}};
    ZSmartPtr<ZGLRectValue> v;
    ZGLRectValue::create(v, r);
    manager->setPropertyLocked(this, v.get(), kZGLPageKeyLayoutRect);
    m_layoutDirty = false;
  }
  ZGLScrollRenderTree::prepareTree(info);
}

void ZGLPageRenderTree::moveToTop(ZGLSceneObject* child) {
  ZMutableArray* children = childrenNow();
  const uint64_t index = children->indexOfObject(child);
  // The range excludes its end, so this removes one child. Callers pass objects that a member
  // still holds, so leaving the list does not destroy them.
  if (index != ZNotFound) removeChildrenInRange(index, index + 1);
  addChildNow(child);
}

void ZGLPageRenderTree::layoutPageControl(const ZRect& r) {
  const int64_t n = pageCountFromFields();
  int64_t c = currentPageFromFields();
  // The current page went with the content: the last page, which the
  // layout shows instead, becomes the current one.
  const bool pageGone = n > 0 && m_page >= n;
  if (c >= n) c = n - 1;
  if (pageGone) m_page = c;
  if (m_navHolder) {
    // One page or none needs no control, so the holder is hidden and the old dots are dropped.
    if (n <= 1) {
      applyFlag(m_navHolder.get(), false, kZGLKeyLayoutVisible);
      m_dotsHolder->detachAllChildren();
    } else {
      applyFlag(m_navHolder.get(), true, kZGLKeyLayoutVisible);
      if (r.size.width > 0 && r.size.height > 0) {
        ZBitmap* off = m_images[imageSlot(ZGLButton::kNormal, false)].get();
        const float scale = contentScaleNow();
        const ZGLPageButtonsMargins& m = m_buttonsMargins;
        // Dots are used only if they fit with their margins. At width 320, edge margin 10, spacing
        // 8 and images 16 wide at scale 2, ten dots need 20 + 72 + 80 = 172 and fit; twenty need
        // 332 and give the compact row. Without a normal off image the compact row is used as
        // well. layoutDots and addPageButton rely on the image and scale checks made here.
        if (off && scale > 0 &&
            r.size.width >
                2 * m.edgeMargin + static_cast<double>(n - 1) * m.spacing +
                    static_cast<double>(n) * static_cast<double>(off->size().width) / scale)
          layoutDots(r, n, c);
        else
          layoutCompact(r, n, c);
      }
    }
  }
  // Centres the content on the current page again, so a resize keeps the page: page 2 in 320 by
  // 480 gives (800, 240). A timed change of the offset is left to run.
  if (!hasTimedTransaction(kZGLScrollKeyContentOffset))
    m_contentOffset =
        ZPoint{static_cast<double>(c) * r.size.width + r.size.width / 2, r.size.height / 2};
  if (m_navHolder) {
    // Drawn last: the overlay over the pages, the control over the overlay.
    moveToTop(m_crossFade.get());
    moveToTop(m_navHolder.get());
  }
  // Listeners come last, when the page, the control and the offset are settled, and the count is
  // reported only when it differs from the last one.
  if (n != m_lastPageCount) {
    m_lastPageCount = n;
    m_pageCountListeners.invoke(this, n);
  }
  if (pageGone) m_pageListeners.invoke(this, c);
}

// Adds one dot to the end of the row, switched off; layoutDots places it and turns on the current
// one. The normal off image must exist and the scale must be above zero.
void ZGLPageRenderTree::addPageButton() {
  ZGLRenderManager* manager = renderManager();
  ZSmartPtr<ZGLPageButton> dot;
  ZGLPageButton::create(dot, manager);
  if (manager && manager->vertexRepo())
    dot->applyProperty(manager->vertexRepo()->modelForNumber(2), kZGLKeyModel);
  if (manager && manager->shaderRepo())
    dot->applyProperty(manager->shaderRepo()->effectForId(3), kZGLKeyEffect);
  applyFlag(dot.get(), false, kZGLButtonKeyOn);
  applyFlag(dot.get(), true, kZGLButtonKeyToggles);
  for (bool on : {false, true}) {
    dot->applyNormalImage(m_images[imageSlot(ZGLButton::kNormal, on)].get(), on);
    dot->applyPushedImage(m_images[imageSlot(ZGLButton::kPushed, on)].get(), on);
    dot->applyDisabledImage(m_images[imageSlot(ZGLButton::kDisabled, on)].get(), on);
    dot->applyHoveredImage(m_images[imageSlot(ZGLButton::kHovered, on)].get(), on);
  }
  ZBitmap* off = m_images[imageSlot(ZGLButton::kNormal, false)].get();
  ZSmartPtr<ZNumber> diameter;
  // The touch area is the image width in points plus 5: an image 16 wide at scale 2 gives 13.
  ZNumber::numberWithDouble(diameter,
                            static_cast<double>(off->size().width) / contentScaleNow() + 5.0);
  dot->applyProperty(diameter.get(), kZGLPageButtonKeyTouchDiameter);
  dot->m_actionEvents.add(newSelector(this, &ZGLPageRenderTree::dotPressed));
  m_dotsHolder->addChildNow(dot.get());
}

void ZGLPageRenderTree::layoutDots(const ZRect& r, int64_t n, int64_t c) {
  m_dotsHolder->applyVisible(true);
  m_controlsHolder->applyVisible(false);
  const auto wanted = static_cast<uint64_t>(n);
  const uint64_t count = m_dotsHolder->childrenNow()->count();
  // Existing dots are kept and only the difference is made up: going from 5 pages to 3 removes
  // indices 3 and 4, and going back adds two.
  if (count > wanted) m_dotsHolder->removeChildrenInRange(wanted, count);
  while (m_dotsHolder->childrenNow()->count() < wanted) addPageButton();
  if (m_dotsHolder->childrenNow()->count() == 0) {
    m_dotsHolder->applyVisible(false);
    return;
  }
  const ZGLPageButtonsMargins& m = m_buttonsMargins;
  const float scale = contentScaleNow();
  const ZIntSize dot = m_images[imageSlot(ZGLButton::kNormal, false)]->size();
  // Rounded down after scaling, 15 at scale 2 becoming 7, so the row cannot grow wider than the
  // width tested in layoutPageControl.
  const double dw = std::trunc(static_cast<double>(dot.width) / scale);
  const double dh = std::trunc(static_cast<double>(dot.height) / scale);
  int32_t bw = 0, bh = 0;
  m_navBar->scaledBitmapSize(bw, bh);
  // With a bar bitmap the dots are centred in its height: bar 24, dot 8 and vertical offset 10 put
  // them at 8 + 10 = 18.
  const double y = std::trunc((bh > 0 ? (bh - dh) / 2 : 0) + m.verticalOffset);
  double x =
      (r.size.width - static_cast<double>(n) * dw - static_cast<double>(n - 1) * m.spacing) / 2;
  for (uint64_t i = 0; i < wanted; ++i) {
    auto* button = zCast<ZGLButton>(m_dotsHolder->childAt(i));
    if (!button) continue;
    // The position is truncated for each dot while x keeps its fraction, so the gaps do not drift
    // along the row.
    button->setBoundingRect(ZRect{{std::trunc(x), y}, {dw, dh}});
    applyFlag(button, static_cast<int64_t>(i) == c, kZGLButtonKeyOn);
    x += m.spacing + dw;
  }
  const double rowWidth =
      2 * m.edgeMargin + static_cast<double>(n - 1) * m.spacing + static_cast<double>(n) * dw;
  // Four dots of 8 with spacing 16 and edge margin 20 make a row of 40 + 48 + 32 = 120, which
  // starts at 100 in a view 320 wide. Without a bar bitmap this is the event area, as high as a
  // dot.
  ZRect nav{{(r.size.width - rowWidth) / 2, m.verticalOffset}, {rowWidth, dh}};
  if (bw > 0 && bh > 0) {
    ZSmartPtr<ZNumber> cap;
    // Each cap takes half the bitmap: a width of 24 gives 12 and 12.
    ZNumber::numberWithFloat(cap, static_cast<float>(bw) / 2);
    m_navBar->applyProperty(cap.get(), kZGLBarKeyStartCap);
    m_navBar->applyProperty(cap.get(), kZGLBarKeyEndCap);
    nav = truncated((r.size.width - rowWidth) / 2, m.verticalOffset, rowWidth, bh);
    m_navBar->setBoundingRect(nav);
  }
  applyRect(m_navHolder.get(), nav, kZGLPageNavHolderKeyRect);
  if (c >= 0 && static_cast<uint64_t>(c) < wanted)
    if (auto* current = zCast<ZGLButton>(m_dotsHolder->childAt(static_cast<uint64_t>(c))))
      applyFlag(current, true, kZGLButtonKeyOn);
}

void ZGLPageRenderTree::layoutCompact(const ZRect& r, int64_t n, int64_t c) {
  m_dotsHolder->applyVisible(false);
  m_controlsHolder->applyVisible(true);
  // Removing the dots leaves selectPageButton nothing to switch while the label is showing.
  m_dotsHolder->detachAllChildren();
  ZSmartPtr<ZString> text;
  // Pages count from 0 inside and from 1 in the label: c = 0 of 12 reads \"1 / 12\".
  pageText(text, c + 1, n);
  m_pageLabel->applyText(text.get());
  const ZSize label = m_pageLabel->textSize();
  ZGLSprite* row[] = {m_firstButton.get(), m_previousButton.get(), m_pageLabel.get(),
                      m_nextButton.get(), m_lastButton.get()};
  double w[5], h[5];
  for (int i = 0; i < 5; ++i) {
    int32_t iw = 0, ih = 0;
    if (i != 2) row[i]->scaledBitmapSize(iw, ih);
    w[i] = i == 2 ? std::ceil(label.width) : iw;
    h[i] = i == 2 ? std::ceil(label.height) : ih;
  }
  ZRect frames[5];
  // The same placement as in updatePageLabel, but with sizes and rectangles applied directly,
  // since this runs inside applyProperty. A change to one row's measuring belongs in the other
  // too.
  const ZRect nav = compactRow(w, h, m_buttonsMargins.spacing, m_buttonsMargins.verticalOffset,
                               r.size.width, frames);
  for (int i = 0; i < 5; ++i) row[i]->setBoundingRect(frames[i]);
  applyRect(m_navHolder.get(), nav, kZGLPageNavHolderKeyRect);
}
