// The toolkit's text widget: a layer that draws one text in a font, colour,
// alignment and line-break mode into its bitmap, over an optional
// background bitmap or colour. The font is drawn at the surface's scale
// (the drawing font: the font times the content and third scales).
//
// Threading: the setters, the property getters (drawingFont included) and
// the measured sizes may be called on any thread; they queue or read
// transactions under the render manager's lock. applyProperty, the apply
// forms, drawContent, textSize, textSizeInSize and sizeToFitNow run on the
// main thread (the rendering side), under that lock when the manager calls.
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLLayer.h"

class ZBitmap;
class ZColor;
class ZFont;
class ZString;

enum ZGLTextLabelKey : uint32_t {
  kZGLTextLabelKeyText = 22,
  kZGLTextLabelKeyFont = 23,
  kZGLTextLabelKeyDrawingFont = 24,  // read only
  kZGLTextLabelKeyTextColor = 25,
  kZGLTextLabelKeyAlignment = 26,
  kZGLTextLabelKeyLineBreakMode = 27,
  kZGLTextLabelKeyBackgroundBitmap = 28,
  kZGLTextLabelKeyBackgroundColor = 29,
  kZGLTextLabelKeyTextRect = 30,
  kZGLTextLabelKeyCanvasFlag = 31,
};

class ZGLTextLabel : public ZGLLayer {
  Z_DECLARE_CLASS(ZGLTextLabel, ZGLLayer)

 public:
  static void create(ZSmartPtr<ZGLTextLabel>& out, ZGLRenderManager* manager);
  ~ZGLTextLabel() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  void setRenderManager(ZGLRenderManager* manager) override;
  void applyContentScale(float scale) override;
  void applyFontScale(float scale) override;
  void drawContent(const ZRect& pixels, ZBitmapCanvas* canvas) override;

  // Through the manager. Alignment 0 left, 1 right, 2 centre, 3 justify;
  // line-break mode 0 clip, 1 char, 2 word, 3 head, 4 tail, 5 middle. The
  // text rectangle is in points; (0, 0, 0, 0) means the whole label.
  void setText(ZString* text);
  void setFont(ZFont* font);
  void setTextColor(ZColor* color);
  void setAlignment(int32_t alignment);
  void setLineBreakMode(int32_t mode);
  void setBackgroundBitmap(ZBitmap* bitmap);
  void setBackgroundColor(ZColor* color);
  void setTextRect(const ZRect& rect);
  void setCanvasFlag(bool flag);

  void text(ZSmartPtr<ZString>& out) const;
  void font(ZSmartPtr<ZFont>& out) const;
  void textColor(ZSmartPtr<ZColor>& out) const;
  int32_t alignment() const;
  int32_t lineBreakMode() const;
  void backgroundBitmap(ZSmartPtr<ZBitmap>& out) const;
  void backgroundColor(ZSmartPtr<ZColor>& out) const;
  ZRect textRect() const;
  bool canvasFlag() const;
  // The current drawing font while it still matches the font and scales,
  // else a newly scaled one; null without a font.
  void drawingFont(ZSmartPtr<ZFont>& out) const;

  // Rendering side: store the value and mark the label for redraw unless
  // nothing changes.
  void applyText(ZString* text);
  void applyFont(ZFont* font);
  void applyTextColor(ZColor* color);
  void applyAlignment(int32_t alignment);
  void applyLineBreakMode(int32_t mode);
  void applyBackgroundBitmap(ZBitmap* bitmap);
  void applyBackgroundColor(ZColor* color);
  void applyTextRect(const ZRect& rect);
  void applyCanvasFlag(bool flag);

  ZFont* drawingFontNow() const { return m_drawingFont.get(); }

  // Sizes in points, rounded up; (0, 0) without text or drawing font. The
  // first two read the applied members (rendering side), the measured
  // forms the properties (any thread).
  ZSize textSize();
  ZSize textSizeInSize(double maxWidth, double maxHeight);
  ZSize measuredTextSize() const;
  ZSize measuredTextSizeInSize(double maxWidth, double maxHeight) const;
  // The frame keeps its origin and takes measuredTextSize (any thread).
  void sizeToFit();
  // The bounding rectangle keeps its origin and takes textSize (rendering
  // side).
  void sizeToFitNow();

 protected:
  ZGLTextLabel();

  // Rendering side, for labels that lay their text out themselves: the
  // background as drawContent paints it, and the text rectangle in pixels.
  void drawBackground(ZBitmapCanvas* canvas);
  ZRect textPixelRect() const;
  ZString* textNow() const { return m_text.get(); }
  ZColor* textColorNow() const { return m_textColor.get(); }
  int32_t alignmentNow() const { return m_alignment; }
  int32_t lineBreakModeNow() const { return m_lineBreakMode; }
  bool canvasFlagNow() const { return m_canvasFlag; }
  // The size in pixels of the text in the font at scale s, within the
  // maxima (pixels) when limited; a label that lays its text out itself
  // reports the height its own lines take. Any thread.
  virtual ZSize measurePixels(const ZString* text, const ZFont* font, double scale, int32_t mode,
                              double maxWidth, double maxHeight, bool limited) const;

 private:
  void deriveDrawingFont();
  void markDirty();
  ZSize measure(const ZString* text, const ZFont* font, float scale, int32_t mode,
                double maxWidth, double maxHeight, bool limited) const;

  ZSmartPtr<ZString> m_text;
  ZSmartPtr<ZFont> m_font;
  ZSmartPtr<ZFont> m_drawingFont;
  ZSmartPtr<ZColor> m_textColor;
  int32_t m_alignment = 2;
  int32_t m_lineBreakMode = 0;
  ZSmartPtr<ZBitmap> m_backgroundBitmap;
  ZSmartPtr<ZColor> m_backgroundColor;
  ZRect m_textRect;
  bool m_canvasFlag = false;
};
