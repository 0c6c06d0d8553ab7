// A text label whose text may hold links written as anchor tags
// (<a href='…'>text</a>, or <a>text</a> for a link to its own text). It
// shows the text without the tags, draws link parts in the link colour with
// an optional underline, wraps the text itself fragment by fragment inside
// its text rectangle, and reports the link under the pointer or finger:
// hover listeners hear a link being entered (0), stayed over (1) or left
// (2); activation listeners hear a link being clicked or tapped. Only links
// that isOpenableURL accepts reach the activation listeners, so that a
// listener handing the URL to the desktop cannot be made to run a
// javascript:, file: or other local handler.
//
// Properties: 32 markup, 33 parts, 34 fragments (layout result), 35 link
// colour, 36 underline links (a boolean number); 22 holds the plain text.
//
// The measured sizes (textSize and the others) come from the label's own
// wrapping, the one drawing uses. Within a maximum they are a width in whole
// points at which every fragment stays inside its line, where there is one,
// and the height of the lines the text wraps into at that width; without a
// maximum, the text's one line. A label sized to them shows every fragment,
// line and underline.
//
// Threading: setText and the other setters and getters on any thread,
// through the render manager. Layout, drawing, the handlers and the apply
// forms run on the main thread; the fragments are published under the
// manager's lock and linkAt reads them under it. The listeners run on the
// main thread, synchronously inside the handler, under the manager's lock
// when dispatch holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZSelector.h"
#include "gl/widgets/ZGLTextLabel.h"

class ZArray;

enum ZGLLinkLabelKey : uint32_t {
  kZGLLinkLabelKeyMarkup = 32,
  kZGLLinkLabelKeyParts = 33,
  kZGLLinkLabelKeyFragments = 34,
  kZGLLinkLabelKeyLinkColor = 35,
  kZGLLinkLabelKeyUnderlineLinks = 36,
};

// One run of the markup: plain text (no URL) or a link.
class ZGLLinkLabelPart : public ZObject {
  Z_DECLARE_CLASS(ZGLLinkLabelPart, ZObject)

 public:
  static void create(ZSmartPtr<ZGLLinkLabelPart>& out, ZString* text, ZString* url);
  // "<URL : text>".
  void description(ZSmartPtr<ZString>& out) const override;

  ZString* text() const { return m_text.get(); }
  ZString* url() const { return m_url.get(); }

 private:
  ZSmartPtr<ZString> m_text;
  ZSmartPtr<ZString> m_url;
};

// A piece of one part placed on one line, in pixels of the label's bitmap
// (y downwards, the top of its line).
class ZGLLinkLabelFragment : public ZObject {
  Z_DECLARE_CLASS(ZGLLinkLabelFragment, ZObject)

 public:
  ZSmartPtr<ZString> m_text;
  uint64_t m_partIndex = 0;
  uint64_t m_line = 0;
  double m_x = 0, m_y = 0, m_width = 0, m_height = 0;
};

class ZGLLinkLabel : public ZGLTextLabel {
  Z_DECLARE_CLASS(ZGLLinkLabel, ZGLTextLabel)

 public:
  using HoverList = ZSelectorList<ZGLLinkLabel*, ZString*, int32_t>;
  using ActivationList = ZSelectorList<ZGLLinkLabel*, ZString*>;

  static void create(ZSmartPtr<ZGLLinkLabel>& out, ZGLRenderManager* manager);
  ~ZGLLinkLabel() override;

  // The markup split into parts; false (and no parts) when a link is opened
  // and never closed. A markup without any non-empty part gives one plain
  // part holding all of it.
  static bool parseMarkup(const ZString* markup, std::vector<ZSmartPtr<ZGLLinkLabelPart>>& out);
  // Whether a link may be handed to the desktop to open: an absolute http
  // or https URL with a host, and no whitespace or control characters.
  static bool isOpenableURL(const ZString* url);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  void drawContent(const ZRect& pixels, ZBitmapCanvas* canvas) override;
  void handleTouch(ZGLMultiTouchEvent* event) override;
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  void handleHiLevel(ZGLHiLevelEvent* event) override;

  // Through the manager. Setting the markup it already has does nothing.
  void setText(ZString* markup);
  void setLinkColor(ZColor* color);
  void setUnderlineLinks(bool underline);
  void markup(ZSmartPtr<ZString>& out) const;
  void parts(ZSmartPtr<ZArray>& out) const;
  void fragments(ZSmartPtr<ZArray>& out) const;
  void linkColor(ZSmartPtr<ZColor>& out) const;
  bool underlineLinks() const;

  // Rendering side: store the value and redraw when it changes.
  void applyLinkColor(ZColor* color);
  void applyUnderlineLinks(bool underline);

  // The link part under a window point, or null (any thread).
  void linkAt(ZSmartPtr<ZGLLinkLabelPart>& out, const ZPoint& point) const;

  HoverList m_linkHoverEvents;
  ActivationList m_linkActivatedEvents;

 protected:
  ZGLLinkLabel();
  ZSize measurePixels(const ZString* text, const ZFont* font, double scale, int32_t mode,
                      double maxWidth, double maxHeight, bool limited) const override;

 private:
  void pressAt(const ZPoint& at);
  void releaseAt(const ZPoint& at);
  void activate(ZGLLinkLabelPart* link);
  void hover(ZGLLinkLabelPart* link, int32_t state);

  ZSmartPtr<ZString> m_markup;
  ZSmartPtr<ZArray> m_parts;
  ZSmartPtr<ZArray> m_fragments;
  ZSmartPtr<ZColor> m_linkColor;
  bool m_underlineLinks = true;
  ZSmartPtr<ZGLLinkLabelPart> m_pressedLink;
  ZSmartPtr<ZGLLinkLabelPart> m_hoveredLink;
};
