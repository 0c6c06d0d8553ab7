// The font object of the toolkit. Abstract: the platform font is registered
// in the class registry under "ZFont" and made through the factories here,
// so callers never name the platform class.
//
// Threading: a font is set up once by its factory and then only read, so it
// may be shared between threads (setName excepted).
#pragma once
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZString;

enum : int32_t {
  kZFontTraitRegular = 0,
  kZFontTraitBold = 1,
  kZFontTraitItalic = 2,
  kZFontTraitBoldItalic = 3,
};

class ZFont : public ZObject {
  Z_DECLARE_CLASS(ZFont, ZObject)

 public:
  // Each returns null when no font is registered or initialisation fails.
  static void createInstance(ZSmartPtr<ZFont>& out);
  static void systemFont(ZSmartPtr<ZFont>& out, float size);
  static void boldSystemFont(ZSmartPtr<ZFont>& out, float size);
  static void fontWithName(ZSmartPtr<ZFont>& out, const ZString* name, float size);
  static void fontWithName(ZSmartPtr<ZFont>& out, const ZString* name, int32_t traits,
                           bool fixedPitch, float size);
  static void fontWithDescriptor(ZSmartPtr<ZFont>& out, ZObject* descriptor, float size);
  // The same font at another size (through its descriptor when it has one).
  static void fontWithSize(ZSmartPtr<ZFont>& out, const ZFont* font, float size);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;

  virtual ZResult initWithName(const ZString* name, int32_t traits, bool fixedPitch,
                               float size) = 0;
  virtual ZResult initWithDescriptor(ZObject* descriptor, float size);
  virtual void descriptor(ZSmartPtr<ZObject>& out) const { out = nullptr; }
  virtual void systemFontName(ZSmartPtr<ZString>& out) const = 0;
  virtual void boldSystemFontName(ZSmartPtr<ZString>& out) const = 0;
  virtual void name(ZSmartPtr<ZString>& out) const;
  virtual void setName(const ZString* name);
  virtual float size() const { return m_size; }
  float pointSize() const { return size(); }
  virtual int32_t traits() const { return m_traits; }
  virtual double descent() const { return 0; }
  virtual double capHeight() const { return 0; }
  virtual double xHeight() const { return 0; }

  bool isFixedPitch() const { return m_fixedPitch; }
  // Width of one character of a fixed-pitch font; 0 otherwise.
  double advance() const { return m_advance; }
  // Whole-number line height of a fixed-pitch font; 0 otherwise.
  double lineHeight() const { return m_lineHeight; }

 protected:
  ZFont();
  ~ZFont() override;
  // Set by implementations during initialisation.
  void setMetrics(float size, int32_t traits, bool fixedPitch, double advance,
                  double lineHeight);

 private:
  ZString* m_name = nullptr;
  float m_size = 0;
  int32_t m_traits = 0;
  bool m_fixedPitch = false;
  double m_advance = 0;
  double m_lineHeight = 0;
};
