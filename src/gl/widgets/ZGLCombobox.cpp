/*
 * Turns a button into a drop-down by keeping one hidden button per item in a separate list object.
 * Property changes arrive in applyProperty, whose apply methods store the state and mostly just
 * raise m_needsLayout or m_needsItemImages; prepare does the costly work on the next frame that
 * has a size. There the label text comes first, then the background slices, the item bitmaps, and
 * finally the item and list positions, each step using results of the one before. Mouse and tablet
 * input goes to the items first while the list is open, and a chosen item comes back through
 * itemSelected.
 */
#include "gl/widgets/ZGLCombobox.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/widgets/ZGLTextLabel.h"

Z_CLASS_NAME_DEF(ZGLCombobox);

namespace {

// Eight vertices stand in pairs along x, even ones at y 0 and odd ones at full height. Each group
// of six indices makes the two triangles of one slice: vertices 0 to 3 form the left, 2 to 5 the
// middle and 4 to 7 the right.
const uint32_t kSliceIndices[] = {0, 2, 3, 3, 1, 0, 2, 4, 5, 5, 3, 2, 4, 6, 7, 7, 5, 4};

// Returns null for a null array or an index outside it, so callers can pass m_selectedIndex
// without checking it first.
ZString* itemText(const ZArray* items, int32_t index) {
  if (!items || index < 0 || static_cast<uint64_t>(index) >= items->count()) return nullptr;
  return zCast<ZString>(items->objectAtIndexUnretained(static_cast<uint64_t>(index)));
}

}  // namespace

void ZGLCombobox::create(ZSmartPtr<ZGLCombobox>& out, ZGLRenderManager* manager) {
  out = new ZGLCombobox();
  out->attach(manager);
}

ZGLCombobox::ZGLCombobox() {
  ZColor::colorWithRGBA(m_listBackgroundColor, 255, 255, 255, 255);
  ZColor::colorWithRGBA(m_highlightColor, 0, 100, 255, 255);
}

ZGLCombobox::~ZGLCombobox() {
  // The item buttons may outlive the combo box in the root renderer: their
  // callbacks must not reach it any more, and they must not show.
  for (uint64_t i = 0; i < itemCount(); ++i) {
    ZGLButton* item = itemButton(i);
    item->m_touchUpInsideEvents.removeFromSelectorList(this);
    item->m_touchUpOutsideEvents.removeFromSelectorList(this);
    item->applyVisible(false);
  }
}

// The label doubles as the guard that keeps label and list from being built twice. Until a manager
// arrives both are null, which is why other methods test them. The label becomes a child of the
// combo box, but the list does not: setOpen hangs it from the root renderer.
void ZGLCombobox::setRenderManager(ZGLRenderManager* manager) {
  ZGLButton::setRenderManager(manager);
  if (!manager || m_label) return;
  ZGLTextLabel::create(m_label, manager);
  ZSmartPtr<ZFont> font;
  ZFont::boldSystemFont(font, 12);
  m_label->applyFont(font.get());
  m_label->applyAlignment(0);
  m_label->applyLineBreakMode(4);
  addChildNow(m_label.get());
  ZGLSceneObject::create(m_list, manager);
}

// Counts the buttons in the list, not the strings in m_items, and gives 0 while there is no list.
uint64_t ZGLCombobox::itemCount() const {
  ZMutableArray* children = m_list ? m_list->childrenNow() : nullptr;
  return children ? children->count() : 0;
}

ZGLButton* ZGLCombobox::itemButton(uint64_t index) const {
  if (index >= itemCount()) return nullptr;
  return zCast<ZGLButton>(m_list->childAt(index));
}

bool ZGLCombobox::applyProperty(ZObject* value, uint32_t key) {
  auto* number = zCast<ZNumber>(value);
  switch (key) {
    case kZGLComboboxKeyOpen:
      // A null value or one that is not a number closes the list; for the selected index below,
      // the same input means 0.
      applyOpen(number && number->boolValue());
      return true;
    case kZGLComboboxKeySelectedIndex:
      applySelectedIndex(number ? number->intValue() : 0);
      return true;
    case kZGLComboboxKeyItems:
      // The array is kept because drawItemImages and layOut read the strings from it later;
      // rebuildItems uses only its count.
      m_items = zCast<ZArray>(value);
      rebuildItems(m_items.get());
      return true;
    default:
      return ZGLButton::applyProperty(value, key);
  }
}

void ZGLCombobox::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZSmartPtr<ZNumber> number;
  switch (key) {
    case kZGLComboboxKeyItems:
      out = m_items.get();
      return;
    case kZGLComboboxKeySelectedIndex:
      ZNumber::numberWithInt(number, m_selectedIndex);
      break;
    case kZGLComboboxKeyOpen:
      ZNumber::numberWithBool(number, m_open);
      break;
    default:
      ZGLButton::propertyValue(out, key);
      return;
  }
  out = number.get();
}

void ZGLCombobox::items(ZSmartPtr<ZArray>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLComboboxKeyItems);
  out = zCast<ZArray>(value.get());
}

void ZGLCombobox::setItems(ZArray* items) { setProperty(items, kZGLComboboxKeyItems); }

int32_t ZGLCombobox::selectedIndex() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLComboboxKeySelectedIndex);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->intValue() : 0;
}

void ZGLCombobox::setSelectedIndex(int32_t index) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, index);
  setProperty(number.get(), kZGLComboboxKeySelectedIndex);
}

bool ZGLCombobox::isOpen() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLComboboxKeyOpen);
  auto* number = zCast<ZNumber>(value.get());
  return number && number->boolValue();
}

// Two things happen here: the property change ends in applyOpen, which shows or hides the item
// buttons, and the list object is hung from or taken off the root renderer. Without a manager,
// root or list only the property is set.
void ZGLCombobox::setOpen(bool open) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, open);
  setProperty(number.get(), kZGLComboboxKeyOpen);
  ZGLRenderManager* manager = renderManager();
  ZGLRenderTree* root = manager ? manager->rootRenderer() : nullptr;
  if (!root || !m_list) return;
  if (open)
    root->addChild(m_list.get());
  else
    root->removeChild(m_list.get());
}

void ZGLCombobox::applySelectedIndex(int32_t index) {
  // The limit is the number of item buttons, so items must be applied before an index into them.
  // With three items, 3 or -1 leaves the previous selection as it is.
  if (index < 0 || static_cast<uint64_t>(index) >= itemCount()) return;
  m_selectedIndex = index;
  m_needsLayout = true;
}

// Changes only the flag and the visibility of the items; the place of the list in the render tree
// is left to setOpen.
void ZGLCombobox::applyOpen(bool open) {
  m_open = open;
  for (uint64_t i = 0; i < itemCount(); ++i) itemButton(i)->applyVisible(open);
  // Whether opening or closing, the hovered item is told that the hover has ended, so that it does
  // not keep its hovered look. No pointer position is known here, hence 0, 0.
  if (ZSmartPtr<ZGLButton> hovered = std::move(m_hoveredItem)) {
    ZSmartPtr<ZGLHoverEvent> left;
    ZGLHoverEvent::create(left, kZGLEventEnded, 0, 0);
    hovered->handleHiLevel(left.get());
  }
}

void ZGLCombobox::rebuildItems(ZArray* items) {
  if (!m_list) return;
  m_hoveredItem = nullptr;
  // Old buttons may still be referenced elsewhere after they are detached, so their selectors to
  // this object go first. Each selector added in the loop below needs its removal both here and in
  // the destructor.
  for (uint64_t i = 0; i < itemCount(); ++i) {
    ZGLButton* item = itemButton(i);
    item->m_touchUpInsideEvents.removeFromSelectorList(this);
    item->m_touchUpOutsideEvents.removeFromSelectorList(this);
  }
  m_list->detachAllChildren();
  const uint64_t count = items ? items->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZGLButton> item;
    ZGLButton::create(item, renderManager());
    // New items start hidden and have no image or size yet; applyOpen shows them and
    // drawItemImages fills them in.
    item->applyVisible(false);
    item->m_touchUpInsideEvents.add(newSelector(this, &ZGLCombobox::itemSelected));
    item->m_touchUpOutsideEvents.add(newSelector(this, &ZGLCombobox::itemReleasedOutside));
    m_list->addChildNow(item.get());
  }
  m_needsLayout = true;
  m_needsItemImages = true;
}

// Finds the index by comparing button pointers. Listeners are called last, after the selection and
// the closing have been set, and they are called even when the item chosen was already the
// selected one.
void ZGLCombobox::itemSelected(ZGLControl* item) {
  for (uint64_t i = 0; i < itemCount(); ++i) {
    if (itemButton(i) != item) continue;
    setSelectedIndex(static_cast<int32_t>(i));
    break;
  }
  if (ZGLRenderManager* manager = renderManager()) manager->setTrackingObject(nullptr);
  setOpen(false);
  m_selectionChangedEvents.invoke(this);
}

// The list stays open after a release outside the pressed item, so tracking returns to the combo
// box. Clearing the hovered item makes the next hover start with a began event instead of a
// changed one.
void ZGLCombobox::itemReleasedOutside(ZGLControl*) {
  if (ZGLRenderManager* manager = renderManager()) manager->setTrackingObject(this);
  m_hoveredItem = nullptr;
}

// A new image can have another width, and both the label inset and the slice widths are derived
// from it. The same holds for the three overrides below.
void ZGLCombobox::applyNormalImage(ZBitmap* bitmap, bool on) {
  ZGLButton::applyNormalImage(bitmap, on);
  m_needsLayout = true;
}
void ZGLCombobox::applyPushedImage(ZBitmap* bitmap, bool on) {
  ZGLButton::applyPushedImage(bitmap, on);
  m_needsLayout = true;
}
void ZGLCombobox::applyDisabledImage(ZBitmap* bitmap, bool on) {
  ZGLButton::applyDisabledImage(bitmap, on);
  m_needsLayout = true;
}
void ZGLCombobox::applyHoveredImage(ZBitmap* bitmap, bool on) {
  ZGLButton::applyHoveredImage(bitmap, on);
  m_needsLayout = true;
}

// Item bitmaps are drawn in pixels at the content scale, so a new scale makes them stale. The list
// is closed through applyOpen directly, since this already runs on the rendering side.
void ZGLCombobox::applyContentScale(float scale) {
  ZGLButton::applyContentScale(scale);
  applyOpen(false);
  m_needsLayout = m_needsItemImages = true;
}

void ZGLCombobox::applyFontScale(float scale) {
  ZGLButton::applyFontScale(scale);
  applyOpen(false);
  m_needsLayout = m_needsItemImages = true;
}

// Item images take their height and least width from this rectangle, so they are redrawn too. Each
// call closes the list, even one with an unchanged rectangle.
void ZGLCombobox::setBoundingRect(const ZRect& rect) {
  ZGLButton::setBoundingRect(rect);
  applyOpen(false);
  m_needsLayout = m_needsItemImages = true;
}

// The open state is read after the button's own action has run. Tracking is held while the list is
// open and given up on closing; handleTablet depends on it to notice a pen outside the list.
void ZGLCombobox::fireAction() {
  ZGLButton::fireAction();
  ZGLRenderManager* manager = renderManager();
  if (isOpen()) {
    setOpen(false);
    if (manager) manager->setTrackingObject(nullptr);
  } else {
    setOpen(true);
    if (manager) manager->setTrackingObject(this);
  }
}

ZGLMatrix4 ZGLCombobox::prepare(ZGLPrepareInfo* info) {
  const ZRect f = frameNow();
  const double w = f.size.width, h = f.size.height;
  // With no area there is nothing to lay out, and the button's own step is skipped. The dirty
  // flags stay raised, so the work is done once a size is set.
  if (w == 0 || h == 0) return ZGLSceneObject::prepare(info);
  const double s = contentScaleNow();
  ZGLTexture* current = texture();
  const int64_t tw = current ? current->size().width : 0;
  const int64_t th = current ? current->size().height : 0;
  // The items borrow the label's font and text colour, so a label that must be redrawn makes their
  // images stale as well.
  if (m_label && m_label->needsRedraw()) m_needsLayout = m_needsItemImages = true;
  if (m_needsLayout) layOut(w, h, s, tw, th);
  if (m_needsItemImages && itemCount() > 0) drawItemImages(w, h, s, tw);
  if (itemCount() > 0) {
    // Must follow drawItemImages, which sets m_itemSize, and come before placeList, which reads
    // the first item's frame.
    placeItems();
    placeList(info);
  }
  return ZGLButton::prepare(info);
}

void ZGLCombobox::layOut(double w, double h, double s, int64_t tw, int64_t th) {
  if (m_label) {
    // The text goes in before textSize is read, because the height centres the text rectangle.
    m_label->applyText(itemText(m_items.get(), m_selectedIndex));
    const double d = m_label->textSize().height;
    m_label->setBoundingRect(ZRect{{0, 0}, {w, h}});
    // Image widths are in pixels and are divided by the scale to get points. An image 21 wide at
    // scale 2 and cap ratio 0.5 gives floor(10.5) / 2 = 5 points of inset, and the text is 10.5
    // points narrower than the control.
    const double inset = std::floor(m_capRatio * static_cast<double>(tw)) / s;
    m_label->applyTextRect(
        ZRect{{inset, (h - d) / 2}, {w - static_cast<double>(tw) / s, d}});
  }
  const auto width = static_cast<int64_t>(w), height = static_cast<int64_t>(h);
  // The fractions are dropped before comparing, and a change of text alone does not rebuild the
  // model.
  if (width != m_builtWidth || height != m_builtHeight || tw != m_builtImageWidth ||
      th != m_builtImageHeight) {
    buildBackgroundModel(w, h, s, tw);
    m_builtWidth = width;
    m_builtHeight = height;
    m_builtImageWidth = tw;
    m_builtImageHeight = th;
  }
  m_needsLayout = false;
}

void ZGLCombobox::buildBackgroundModel(double w, double h, double s, int64_t tw) {
  ZGLRenderManager* manager = renderManager();
  if (!manager || !(s > 0)) return;
  // b is the width of the unstretched image in points. With tw 20, bitmap scale 1, s 2 and w 100,
  // b is 10, c1 is 5 and c2 is 95: the end slices keep 5 points each and the middle takes the
  // other 90.
  const double b = static_cast<double>(tw) * (bitmapScaleNow() / s);
  const auto c1 = static_cast<float>(b * m_capRatio),
             c2 = static_cast<float>(w - b + b * m_capRatio);
  const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
  // Each row is x, y, z, u, v. Both inner edges use u 0.5, so the middle slice stretches the
  // centre column of the image. That 0.5 is a literal matching m_capRatio and has to change along
  // with it.
  const float values[] = {0,  0,  0, 0,    1,  //
                          0,  fh, 0, 0,    0,  //
                          c1, 0,  0, 0.5f, 1,  //
                          c1, fh, 0, 0.5f, 0,  //
                          c2, 0,  0, 0.5f, 1,  //
                          c2, fh, 0, 0.5f, 0,  //
                          fw, 0,  0, 1,    1,  //
                          fw, fh, 0, 1,    0};
  ZGLVertexLayout layout = ZGLVertexLayout::init(1);
  // Five floats per vertex: three for position and two for texture. vertexCount is here the number
  // of position components, not the eight vertices in the array.
  layout.stride = 5;
  layout.vertexCount = 3;
  layout.texCoordCount = 2;
  ZSmartPtr<ZGLModel> slices;
  ZGLModel::createWithVertices(slices, values, static_cast<int32_t>(std::size(values)),
                               kSliceIndices, static_cast<int32_t>(std::size(kSliceIndices)),
                               false, layout);
  // If creation fails the previous model stays in use, as it is released only after this check.
  if (!slices) return;
  slices->prepare(manager->stateManager());
  if (ZGLModel* old = model()) releaseResource(ZSmartPtr<ZObject>(old));
  setModelMember(slices.get());
}

void ZGLCombobox::drawItemImages(double w, double h, double s, int64_t tw) {
  ZGLRenderManager* manager = renderManager();
  ZFont* font = m_label ? m_label->drawingFontNow() : nullptr;
  if (!manager) return;
  ZSmartPtr<ZColor> textColor;
  if (m_label) {
    ZSmartPtr<ZObject> value;
    m_label->propertyValue(value, kZGLTextLabelKeyTextColor);
    textColor = zCast<ZColor>(value.get());
  }
  const uint64_t count = itemCount();
  // All items share one width in pixels, the larger of the control's width and the widest text
  // plus the image width. With s 2, w 100, tw 20 and a text 230 wide, it is max(200, 250) = 250.
  double imageWidth = s * w;
  for (uint64_t i = 0; i < count && font; ++i)
    if (ZString* text = itemText(m_items.get(), static_cast<int32_t>(i)))
      imageWidth = std::max(imageWidth, manager->measureText(text, font).width +
                                            static_cast<double>(tw));
  const auto bw = static_cast<int64_t>(imageWidth), bh = static_cast<int64_t>(s * h);
  ZGLStateManager* stateManager = manager->stateManager();
  ZSmartPtr<ZColor> black;
  ZColor::colorWithRGBA(black, 0, 0, 0, 255);
  const double capHeight = font ? font->capHeight() : 0;

  // Each image gets a bitmap of its own: a button keeps the bitmap it shows
  // and uploads it again after its texture is restored.
  auto draw = [&](uint64_t i, ZColor* ink, ZColor* paper, ZSmartPtr<ZBitmap>& out) {
    // The output stays null if the bitmap cannot be made or sized, and the caller then passes null
    // as the item's image.
    out = nullptr;
    ZSmartPtr<ZBitmap> bitmap;
    ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32,
                            stateManager ? stateManager->context() : nullptr);
    if (!bitmap || bw < 1 || bh < 1 || bitmap->setSize(bw, bh) != kZResultOK) return;
    bitmap->lock();
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, bitmap.get());
    canvas->setStrokeColor(black.get());
    canvas->setLineWidth(1);
    canvas->fillWithColor(paper);
    ZString* text = itemText(m_items.get(), static_cast<int32_t>(i));
    if (text && font && ink) {
      canvas->setTextColor(ink);
      // Centres by the height of capital letters: with bh 40 and a cap height of 15 the text
      // starts at trunc(12.5) = 12. The left margin is half the image width.
      canvas->drawTextInRect(
          text, font, 0, 0,
          ZRect{{std::trunc(0.5 * static_cast<double>(tw)), std::trunc((bh - capHeight) * 0.5)},
                {static_cast<double>(bw), static_cast<double>(bh)}});
    }
    // A line of width 1 centred on 0.5 covers exactly the first pixel column. The side lines run
    // past both ends of the bitmap so that the borders of neighbouring items join without a gap.
    // Only the first and last items add a horizontal line, which leaves one frame around the whole
    // list.
    const double x1 = 0.5, x2 = static_cast<double>(bw) - 0.5, bottom = bh + 0.5;
    canvas->drawLine(x1, -1.5, x1, bottom);
    canvas->drawLine(x2, -1.5, x2, bottom);
    if (i == 0) canvas->drawLine(x1, 0.5, x2, 0.5);
    if (i + 1 == count) canvas->drawLine(x1, bh - 0.5, x2, bh - 0.5);
    bitmap->unlock();
    out = bitmap;
  };

  for (uint64_t i = 0; i < count; ++i) {
    ZGLButton* item = itemButton(i);
    ZSmartPtr<ZBitmap> normal, pushed;
    draw(i, textColor.get(), m_listBackgroundColor.get(), normal);
    // Pushed images swap the roles: the list background becomes the ink and the highlight colour
    // the paper. The hovered state shares this bitmap.
    draw(i, m_listBackgroundColor.get(), m_highlightColor.get(), pushed);
    item->applyNormalImage(normal.get(), false);
    item->applyPushedImage(pushed.get(), false);
    item->applyHoveredImage(pushed.get(), false);
  }
  // Converts back from pixels to whole points: a bitmap 250 wide at scale 2 gives items 125 wide.
  m_itemSize = ZSize{std::trunc(static_cast<double>(bw) / s), std::trunc(h)};
  placeItems();
  m_needsItemImages = false;
}

void ZGLCombobox::placeItems() {
  // Checked every frame: a new item's quad model arrives through the
  // manager one commit later and brings its own unit bounds.
  for (uint64_t i = 0; i < itemCount(); ++i) {
    ZGLButton* item = itemButton(i);
    // Items stack downwards from the combo box's origin: with a height of 30 they lie at -30, -60
    // and -90. The rectangle is set only when it differs, which spares unchanged items the work on
    // each frame.
    const ZRect want{{0, std::trunc(-static_cast<double>(i + 1) * m_itemSize.height)},
                     m_itemSize};
    const ZRect have = item->frameNow();
    if (have.origin.x != want.origin.x || have.origin.y != want.origin.y ||
        have.size.width != want.size.width || have.size.height != want.size.height)
      item->setBoundingRect(want);
  }
}

// The list hangs from the root and does not inherit the combo box's place, so its translation is
// rebuilt here from the frame and the accumulated offset.
void ZGLCombobox::placeList(const ZGLPrepareInfo* info) {
  ZGLRenderManager* manager = renderManager();
  ZGLButton* first = itemButton(0);
  if (!manager || !first) return;
  const ZRect f = frameNow();
  const double x = f.origin.x + info->offset[0], y = f.origin.y + info->offset[1];
  const ZRect view = manager->rootViewRect();
  const ZRect item = first->frameNow();
  const double right = view.origin.x + view.size.width;
  // Before the host has given the view its size there is no edge to keep to.
  const double shift = view.size.width > 0
                           ? std::min(0.0, right - x - item.origin.x - item.size.width)
                           : 0.0;
  ZSmartPtr<ZGLTransformValue> transform;
  ZGLTransformValue::create(transform, ZGLMatrix4::makeTranslation(static_cast<float>(x + shift),
                                                                   static_cast<float>(y), 0));
  manager->setPropertyLocked(m_list.get(), transform.get(), kZGLKeyTransform);
}

ZGLMatrix4 ZGLCombobox::modelMatrix() const {
  // The slices are already in points: only the place moves them.
  const ZGLBBox& f = boundingBox();
  return ZGLMatrix4::makeTranslation(static_cast<float>(f.x + accumulatedOffset().x - viewOrigin().x),
                                     static_cast<float>(f.y + accumulatedOffset().y - viewOrigin().y),
                                     0.0f);
}

void ZGLCombobox::render(ZGLRenderInfo* info) {
  const ZRect f = frameNow();
  // Matches the early return in prepare, which does no layout for an empty frame.
  if (f.size.width == 0 || f.size.height == 0) return;
  ZGLButton::render(info);
}

// Items lie outside the button's own rectangle, so an open list has to widen the hit area or
// events over it would not count as hits.
bool ZGLCombobox::hitTestMouse(ZGLMouseEvent* event) {
  if (ZGLButton::hitTestMouse(event)) return true;
  if (!m_open) return false;
  for (uint64_t i = 0; i < itemCount(); ++i)
    if (itemButton(i)->hitTestMouse(event)) return true;
  return false;
}

bool ZGLCombobox::hitTestTablet(ZGLTabletEvent* event) {
  if (ZGLButton::hitTestTablet(event)) return true;
  if (!m_open) return false;
  for (uint64_t i = 0; i < itemCount(); ++i)
    if (itemButton(i)->hitTestTablet(event)) return true;
  return false;
}

// Moving within one item sends changed; moving to another sends ended to the old item before began
// to the new one. The local reference keeps the old item alive after m_hoveredItem has been
// replaced.
void ZGLCombobox::hoverItem(ZGLButton* item, const ZPoint& at) {
  ZSmartPtr<ZGLHoverEvent> event;
  if (item == m_hoveredItem.get()) {
    ZGLHoverEvent::create(event, kZGLEventChanged, at.x, at.y);
    item->handleHiLevel(event.get());
    return;
  }
  ZSmartPtr<ZGLButton> previous = m_hoveredItem;
  m_hoveredItem = item;
  if (previous) {
    ZSmartPtr<ZGLHoverEvent> left;
    ZGLHoverEvent::create(left, kZGLEventEnded, at.x, at.y);
    previous->handleHiLevel(left.get());
  }
  ZGLHoverEvent::create(event, kZGLEventBegan, at.x, at.y);
  item->handleHiLevel(event.get());
}

void ZGLCombobox::handleMouse(ZGLMouseEvent* event) {
  if (!event || !m_open) {
    ZGLButton::handleMouse(event);
    return;
  }
  for (uint64_t i = 0; i < itemCount(); ++i) {
    // Holds a reference during the call: choosing an item runs listeners, and one that sets new
    // items would detach this button while its handler is still running.
    ZSmartPtr<ZGLButton> item(itemButton(i));
    if (!item->hitTestMouse(event)) continue;
    if (event->m_kind == ZGLMouseEvent::kMoved) hoverItem(item.get(), event->location());
    item->handleMouse(event);
    return;
  }
  // A left release outside both the items and the button closes the list. Over the button itself
  // the toggle is left to fireAction, which would find the list already closed and open it again.
  if (event->m_kind == ZGLMouseEvent::kButton && event->m_button == ZGLMouseEvent::kLeft &&
      !event->m_pressed && !ZGLButton::hitTestMouse(event))
    setOpen(false);
  ZGLButton::handleMouse(event);
}

void ZGLCombobox::handleTablet(ZGLTabletEvent* event) {
  if (!event || !m_open) {
    ZGLButton::handleTablet(event);
    return;
  }
  for (uint64_t i = 0; i < itemCount(); ++i) {
    ZSmartPtr<ZGLButton> item(itemButton(i));
    if (!item->hitTestTablet(event)) continue;
    // A pen that is not down counts as hovering, the counterpart of a mouse move.
    if (!event->isPenDown()) hoverItem(item.get(), event->location());
    item->handleTablet(event);
    return;
  }
  // Closes only while the combo box is tracking, so a pen merely hovering elsewhere without
  // tracking leaves the list open.
  if (!event->isPenDown() && isTracking() && !ZGLButton::hitTestTablet(event)) setOpen(false);
  ZGLButton::handleTablet(event);
}

void ZGLCombobox::handleHiLevel(ZGLHiLevelEvent* event) {
  // Mouse-over-window events stop here and do not reach the button's handler; other events,
  // including the hover events, pass on.
  if (zCast<ZGLMouseOverWindowEvent>(event)) return;
  ZGLButton::handleHiLevel(event);
}
