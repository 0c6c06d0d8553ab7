/*
 * Shows text with clickable links written as anchor tags. setText parses the markup into parts and
 * stores plain text, parts and markup as properties. drawContent breaks the parts into pieces on
 * lines, draws them and publishes one fragment per piece with its pixel rectangle and part index.
 * The input handlers turn a point into a part through linkAt, which reads those fragments, so a
 * link can be hit only after it has been drawn. Measuring and drawing share one line-breaking
 * function, so a change to it affects both.
 */
#include "gl/widgets/ZGLLinkLabel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"

Z_CLASS_NAME_DEF(ZGLLinkLabelPart);
Z_CLASS_NAME_DEF(ZGLLinkLabelFragment);
Z_CLASS_NAME_DEF(ZGLLinkLabel);

namespace {

constexpr const char* kTag = "ZGLLinkLabel";
// Markup and URLs come from peers: a log line shows only their start.
constexpr uint64_t kLoggedUnits = 64;

// Copies the text out as UTF-16 units for scanning by index; null and empty text both give an
// empty string.
std::u16string units(const ZString* text) {
  std::u16string out;
  if (!text) return out;
  out.resize(text->length());
  if (!out.empty()) text->getCharacters(out.data(), 0, out.size());
  return out;
}

ZSmartPtr<ZString> string(const std::u16string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithCharacters(out, text.c_str());
  return out;
}

std::string loggable(const ZString* text) {
  if (!text) return "(null)";
  if (text->length() <= kLoggedUnits) return text->stdString();
  ZSmartPtr<ZString> head;
  text->substringToIndex(head, kLoggedUnits);
  return (head ? head->stdString() : std::string()) + "…";
}

// Only the plain space counts inside tags and between words; trimmed below also strips tabs and
// line ends.
bool isSpace(char16_t c) { return c == u' '; }

size_t skipSpaces(const std::u16string& s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Running off the end is a mismatch, so callers may pass an index at or past the length.
bool matchAt(const std::u16string& s, size_t i, const char16_t* word) {
  for (; *word; ++word, ++i)
    if (i >= s.size() || s[i] != *word) return false;
  return true;
}

// "<a" spaces (">" | "href" spaces "=" spaces quoted spaces ">"); the end
// of the tag and the href value, if any.
bool matchOpening(const std::u16string& s, size_t i, size_t& end,
                  std::optional<std::u16string>& href) {
  // Spaces are optional at each gap, even between the a and href. The names match in lower case
  // only and no other attribute is accepted. On failure end and href stay as the caller passed
  // them.
  if (!matchAt(s, i, u"<a")) return false;
  i = skipSpaces(s, i + 2);
  if (i < s.size() && s[i] == u'>') {
    href.reset();
    end = i + 1;
    return true;
  }
  if (!matchAt(s, i, u"href")) return false;
  i = skipSpaces(s, i + 4);
  if (i >= s.size() || s[i] != u'=') return false;
  i = skipSpaces(s, i + 1);
  if (i >= s.size() || (s[i] != u'\'' && s[i] != u'"')) return false;
  // The value ends at the same kind of quote that opened it, so the other kind, or a closing
  // bracket, may stand inside it.
  const size_t close = s.find(s[i], i + 1);
  if (close == std::u16string::npos) return false;
  std::u16string value = s.substr(i + 1, close - i - 1);
  i = skipSpaces(s, close + 1);
  if (i >= s.size() || s[i] != u'>') return false;
  href = std::move(value);
  end = i + 1;
  return true;
}

bool matchClosing(const std::u16string& s, size_t i, size_t& end) {
  if (!matchAt(s, i, u"</a")) return false;
  i = skipSpaces(s, i + 3);
  if (i >= s.size() || s[i] != u'>') return false;
  end = i + 1;
  return true;
}

void addPart(std::vector<ZSmartPtr<ZGLLinkLabelPart>>& out, const std::u16string& text,
             const std::u16string* url) {
  ZSmartPtr<ZGLLinkLabelPart> part;
  ZGLLinkLabelPart::create(part, string(text).get(), url ? string(*url).get() : nullptr);
  out.push_back(part);
}

// The underline runs kUnderlineOffset x s below the baseline, kUnderlineWidth
// x s wide.
constexpr double kUnderlineOffset = 3;
constexpr double kUnderlineWidth = 2;
// Narrower widths a measure tries for a wrapping that stays inside.
constexpr int kWidthTries = 32;

// The vertical room of the lines, in pixels. Each line's baseline is the
// ink height of "Xy" below its top and the next line starts the font's
// descent, rounded up, further down; the last line also needs room below
// its baseline for descenders and for the whole underline.
struct LineBox {
  double inkHeight = 0;
  double step = 0;
  double lastHeight = 0;

  // With an ink height of 10, a descent of 3 and s = 1, step is 13 and lastHeight is 10 + max(3,
  // 4) = 14. Three lines then need 2 x 13 + 14 = 40, and lastLineIn(40) gives 2.
  LineBox(double xyInkHeight, const ZFont* font, double s) : inkHeight(xyInkHeight) {
    const double descent = std::ceil(std::fabs(font->descent()));
    step = inkHeight + descent;
    lastHeight = inkHeight + std::max(descent, (kUnderlineOffset + kUnderlineWidth / 2) * s);
  }
  // The index of the last line that fits a height of h.
  uint64_t lastLineIn(double h) const {
    if (!(step > 0) || !(h > lastHeight)) return 0;
    // A height measured for n lines gives n - 1, whatever the rounding.
    return static_cast<uint64_t>(std::floor((h - lastHeight) / step + 1e-6));
  }
  double heightOf(double lines) const { return (lines - 1) * step + lastHeight; }
};

std::u16string trimmed(const std::u16string& s) {
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  size_t a = 0, b = s.size();
  while (a < b && space(s[a])) ++a;
  while (b > a && space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Joins the words from from up to but not including to. Words cut at single spaces get the same
// spaces back, because a double space leaves an empty word between its neighbours.
std::u16string joined(const std::vector<std::u16string>& words, size_t from, size_t to) {
  std::u16string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += u' ';
    out += words[i];
  }
  return out;
}

}  // namespace

void ZGLLinkLabelPart::create(ZSmartPtr<ZGLLinkLabelPart>& out, ZString* text, ZString* url) {
  out = new ZGLLinkLabelPart();
  out->m_text = text;
  out->m_url = url;
}

void ZGLLinkLabelPart::description(ZSmartPtr<ZString>& out) const {
  const std::string url = m_url ? m_url->stdString() : "(null)";
  const std::string text = m_text ? m_text->stdString() : "(null)";
  ZString::stringWithStdString(out, "<" + url + " : " + text + ">");
}

// Scans once, switching between plain text and link text; textStart marks where the current run
// began. The text "see ", an opening tag with href u, "this", a closing tag and " now" give three
// parts, of which only "this" has a URL, u. A closing tag outside a link, or an opening tag inside
// one, is no tag there and stays in the text.
bool ZGLLinkLabel::parseMarkup(const ZString* markup,
                               std::vector<ZSmartPtr<ZGLLinkLabelPart>>& out) {
  out.clear();
  const std::u16string s = units(markup);
  size_t i = 0, textStart = 0;
  bool inLink = false;
  std::optional<std::u16string> href;
  while (i < s.size()) {
    size_t end = 0;
    if (!inLink) {
      std::optional<std::u16string> value;
      if (matchOpening(s, i, end, value)) {
        // Two tags in a row leave no text between them, and no empty part is added for that.
        if (i > textStart) addPart(out, s.substr(textStart, i - textStart), nullptr);
        inLink = true;
        href = std::move(value);
        i = textStart = end;
        continue;
      }
    } else if (matchClosing(s, i, end)) {
      if (i > textStart) {
        const std::u16string text = s.substr(textStart, i - textStart);
        // A link without an href uses its own text as the URL.
        addPart(out, text, href ? &*href : &text);
      }
      inLink = false;
      i = textStart = end;
      continue;
    }
    ++i;
  }
  // A link still open at the end fails the whole markup, and the parts gathered so far are dropped
  // with it.
  if (inLink) {
    out.clear();
    return false;
  }
  if (s.size() > textStart) addPart(out, s.substr(textStart), nullptr);
  // Nothing was gathered, as for an empty string or a lone link without text: the markup itself
  // becomes one plain part, so success means at least one part.
  if (out.empty()) addPart(out, s, nullptr);
  return true;
}

// Accepts only http and https URLs that name a host. It looks at the string alone and opens
// nothing; activate calls it before telling any listener.
bool ZGLLinkLabel::isOpenableURL(const ZString* url) {
  const std::u16string s = units(url);
  // Spaces, control characters and delete are refused anywhere in the string, before the scheme is
  // looked at.
  for (char16_t c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  const size_t colon = s.find(u':');
  if (colon == std::u16string::npos) return false;
  std::u16string scheme = s.substr(0, colon);
  // Capitals are folded in this copy alone, so the scheme matches in any case while the URL itself
  // stays as written.
  for (char16_t& c : scheme)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (scheme != u"http" && scheme != u"https") return false;
  if (!matchAt(s, colon + 1, u"//")) return false;
  // The authority runs to the first "/", "?" or "#"; without a host there
  // is nothing to open.
  const size_t hostStart = colon + 3;
  size_t hostEnd = s.find_first_of(u"/?#", hostStart);
  if (hostEnd == std::u16string::npos) hostEnd = s.size();
  std::u16string authority = s.substr(hostStart, hostEnd - hostStart);
  // User information ends at the last @: "u:p@h:80" leaves "h:80", which passes, while "u@" and
  // ":80" name no host and are refused.
  const size_t at = authority.rfind(u'@');
  if (at != std::u16string::npos) authority.erase(0, at + 1);
  return !authority.empty() && authority[0] != u':';
}

void ZGLLinkLabel::create(ZSmartPtr<ZGLLinkLabel>& out, ZGLRenderManager* manager) {
  out = new ZGLLinkLabel();
  out->attach(manager);
}

// Links have a colour from the start. If it is later set to null, drawContent skips their text but
// still publishes their fragments, so they can still be hit.
ZGLLinkLabel::ZGLLinkLabel() { ZColor::colorWithRGBA(m_linkColor, 0, 203, 254, 255); }

ZGLLinkLabel::~ZGLLinkLabel() = default;

bool ZGLLinkLabel::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLLinkLabelKeyMarkup:
      m_markup = zCast<ZString>(value);
      return true;
    case kZGLLinkLabelKeyParts:
      // Setting the same list again must not throw away fragments that are still right.
      if (zCast<ZArray>(value) == m_parts.get()) return true;
      m_parts = zCast<ZArray>(value);
      // Each fragment holds an index into the list it was laid out from, so the old fragments go
      // when the list does.
      m_fragments = nullptr;
      // The plain text may be unchanged while the links moved within it:
      // the fragments have to be laid out and drawn again.
      ZGLLayer::applyProperty(nullptr, kZGLKeyRedraw);
      return true;
    case kZGLLinkLabelKeyFragments:
      // No redraw is asked for here: drawing is what produces the fragments, and a redraw in
      // answer would make each draw cause the next.
      m_fragments = zCast<ZArray>(value);
      return true;
    case kZGLLinkLabelKeyLinkColor:
      applyLinkColor(zCast<ZColor>(value));
      return true;
    case kZGLLinkLabelKeyUnderlineLinks: {
      auto* n = zCast<ZNumber>(value);
      // Null, or a value that is not a number, turns underlining off.
      applyUnderlineLinks(n && n->boolValue());
      return true;
    }
    default:
      return ZGLTextLabel::applyProperty(value, key);
  }
}

void ZGLLinkLabel::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLLinkLabelKeyMarkup: out = m_markup.get(); return;
    case kZGLLinkLabelKeyParts: out = m_parts.get(); return;
    case kZGLLinkLabelKeyFragments: out = m_fragments.get(); return;
    case kZGLLinkLabelKeyLinkColor: out = m_linkColor.get(); return;
    case kZGLLinkLabelKeyUnderlineLinks: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithBool(n, m_underlineLinks);
      out = n.get();
      return;
    }
    default:
      ZGLTextLabel::propertyValue(out, key);
  }
}

void ZGLLinkLabel::applyLinkColor(ZColor* color) {
  // Colours are compared by identity, so an equal colour in another object still causes a redraw.
  if (color == m_linkColor.get()) return;
  m_linkColor = color;
  ZGLLayer::applyProperty(nullptr, kZGLKeyRedraw);
}

void ZGLLinkLabel::applyUnderlineLinks(bool underline) {
  if (underline == m_underlineLinks) return;
  m_underlineLinks = underline;
  ZGLLayer::applyProperty(nullptr, kZGLKeyRedraw);
}

// Replaces the whole content. Null markup clears text and parts. Malformed markup does the same
// and is logged, so a broken string shows nothing instead of raw tags.
void ZGLLinkLabel::setText(ZString* markup) {
  ZSmartPtr<ZString> current;
  this->markup(current);
  if (current.get() == markup || (current && markup && current->isEqual(markup))) return;
  std::vector<ZSmartPtr<ZGLLinkLabelPart>> parsed;
  ZSmartPtr<ZArray> parts;
  ZSmartPtr<ZString> plain;
  if (!markup) {
    // No markup: no parts and no text.
  } else if (!parseMarkup(markup, parsed)) {
    zLog(kTag, this, 1, "Malformed link: %s", loggable(markup).c_str());
  } else {
    std::u16string text;
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    for (auto& part : parsed) {
      // The plain text is the exact join of the part texts; partTexts depends on this to tell
      // which parts belong to a text.
      text += units(part->text());
      list->addObject(part.get());
    }
    plain = string(text);
    parts = list.get();
  }
  setProperty(plain.get(), kZGLTextLabelKeyText);
  setProperty(parts.get(), kZGLLinkLabelKeyParts);
  // Malformed markup is stored as well, so setting the same string again ends at the comparison
  // above without a second log line.
  setProperty(markup, kZGLLinkLabelKeyMarkup);
}

void ZGLLinkLabel::setLinkColor(ZColor* color) { setProperty(color, kZGLLinkLabelKeyLinkColor); }

void ZGLLinkLabel::setUnderlineLinks(bool underline) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, underline);
  setProperty(n.get(), kZGLLinkLabelKeyUnderlineLinks);
}

namespace {

template <class T>
void read(const ZGLObject* object, ZSmartPtr<T>& out, uint32_t key) {
  // Reads through getProperty and not from the member fields: the fields hold what applyProperty
  // has applied, which a newer value may not have reached yet. Drawing uses the fields, other
  // callers these getters.
  ZSmartPtr<ZObject> value;
  object->getProperty(value, key);
  out = zCast<T>(value.get());
}

}  // namespace

void ZGLLinkLabel::markup(ZSmartPtr<ZString>& out) const { read(this, out, kZGLLinkLabelKeyMarkup); }
void ZGLLinkLabel::parts(ZSmartPtr<ZArray>& out) const { read(this, out, kZGLLinkLabelKeyParts); }
void ZGLLinkLabel::fragments(ZSmartPtr<ZArray>& out) const {
  read(this, out, kZGLLinkLabelKeyFragments);
}
void ZGLLinkLabel::linkColor(ZSmartPtr<ZColor>& out) const {
  read(this, out, kZGLLinkLabelKeyLinkColor);
}
bool ZGLLinkLabel::underlineLinks() const {
  ZSmartPtr<ZNumber> n;
  read(this, n, kZGLLinkLabelKeyUnderlineLinks);
  return n && n->boolValue();
}

namespace {

// Text measuring with the drawing font: on the label's canvas while it
// draws, else on the manager's measuring bitmap, which measures alike.
struct Measure {
  ZBitmapCanvas* canvas;
  ZGLRenderManager* manager;
  const ZFont* font;
  double pad;
  double spaceWidth = 0;
  double xWidth = 0;

  // One of canvas and manager has to be set; the canvas wins when both are. The pad must be the
  // content scale in both uses, or measuring and drawing would find different widths. A space has
  // no ink of its own, so its width is taken as a difference: if "x x" is 17 wide and "xx" 12, a
  // space is 5.
  Measure(ZBitmapCanvas* c, ZGLRenderManager* m, const ZFont* f, double p)
      : canvas(c), manager(m), font(f), pad(p) {
    spaceWidth = width(u"x x") - width(u"xx");
    xWidth = width(u"x");
  }
  ZRect ink(const std::u16string& text) const {
    const ZSmartPtr<ZString> s = string(text);
    return canvas ? canvas->textBounds(s.get(), font) : manager->textBounds(s.get(), font);
  }
  void advances(const std::u16string& text, std::vector<double>& out) const {
    const ZSmartPtr<ZString> s = string(text);
    if (canvas)
      canvas->glyphAdvances(s.get(), font, out);
    else
      manager->glyphAdvances(s.get(), font, out);
  }
  double width(const std::u16string& text) const { return ink(text).size.width; }
  // Ink bounds miss the advance of outer spaces: each becomes an "x" whose
  // width is swapped for a space's.
  ZRect bounds(const std::u16string& text) const {
    // Text without outer spaces gets the pad on both sides; text with an outer space gets none.
    if (text.empty() || (!isSpace(text.front()) && !isSpace(text.back()))) {
      ZRect r = ink(text);
      r.size.width += 2 * pad;
      return r;
    }
    // With a space of 5 and an x of 6, " ab" is measured as "xab", and a result of 20 is corrected
    // by -1 to 19.
    const double d = spaceWidth - xWidth;
    std::u16string replaced = text;
    double added = 0;
    if (isSpace(replaced.front())) {
      replaced.front() = u'x';
      added += d;
    }
    // For a single space the front replacement has already changed this character, so the
    // correction is added once and the result is the width of one space.
    if (isSpace(replaced.back())) {
      replaced.back() = u'x';
      added += d;
    }
    ZRect r = ink(replaced);
    r.size.width += added;
    return r;
  }
};

struct Piece {
  std::u16string text;
  uint64_t part = 0;
  uint64_t line = 0;
  double x = 0, y = 0, width = 0;
};

// Splits piece for the available width a by characters or words; false when
// it cannot be split. The remainder goes to rest.
bool splitPiece(const Measure& measure, int32_t mode, double a, Piece& piece,
                std::u16string& rest) {
  // No room is left, which also happens once an earlier piece has run past the right edge; the
  // caller then keeps the piece whole.
  if (!(a > 0)) return false;
  std::u16string head;
  if (mode == 1) {
    std::vector<double> advances;
    measure.advances(piece.text, advances);
    if (advances.empty()) return false;
    // If no sum reaches a, the last character still moves on: the caller found the padded width
    // too wide although the bare advances fit. With advances of 6 and a = 15 the third sum, 18,
    // reaches a, so two characters stay.
    size_t k = advances.size() - 1;
    double sum = 0;
    for (size_t i = 0; i < advances.size(); ++i) {
      sum += advances[i];
      if (sum >= a) {
        k = i;
        break;
      }
    }
    // The count of advances may differ from the count of text units, and substr must not start
    // past the end.
    k = std::min(k, piece.text.size());
    // Not even the first character fits; splitting would leave an empty head and the same text
    // again.
    if (k == 0) return false;
    head = trimmed(piece.text.substr(0, k));
    rest = trimmed(piece.text.substr(k));
  } else if (mode == 2) {
    const std::u16string& t = piece.text;
    // Outer spaces are set aside before the cutting and given back to the first and last word, so
    // they are neither lost nor taken for empty words.
    size_t lead = 0, trail = 0;
    while (lead < t.size() && isSpace(t[lead])) ++lead;
    while (trail < t.size() - lead && isSpace(t[t.size() - 1 - trail])) ++trail;
    const std::u16string inner = t.substr(lead, t.size() - lead - trail);
    std::vector<std::u16string> words;
    size_t start = 0;
    for (;;) {
      const size_t space = inner.find(u' ', start);
      words.push_back(inner.substr(start, space == std::u16string::npos ? space : space - start));
      if (space == std::u16string::npos) break;
      start = space + 1;
    }
    words.front().insert(0, lead, u' ');
    words.back().append(trail, u' ');
    if (words.size() < 2) return false;
    // As with characters, at least the last word moves on when no sum reaches a. With widths 20,
    // 30 and 18, a space of 5 and a = 60, the sums are 20, 55 and 78, so two words stay and the
    // third becomes the rest.
    size_t stop = words.size() - 1;
    double sum = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      sum += (i > 0 ? measure.spaceWidth : 0) + measure.bounds(words[i]).size.width;
      if (sum >= a) {
        stop = i;
        break;
      }
    }
    // The first word alone is too wide for this line, so the piece stays whole.
    if (stop == 0) return false;
    head = joined(words, 0, stop);
    rest = joined(words, stop, words.size());
  } else {
    // Other modes do not break lines.
    return false;
  }
  piece.text = head;
  piece.width = measure.bounds(head).size.width;
  return true;
}

struct Layout {
  std::vector<Piece> pieces;
  // The room left at the end of each line.
  std::vector<double> slack;

  uint64_t lines() const { return slack.size(); }
  // How far the longest line reaches from its left end.
  double extent(double left) const {
    double reach = 0;
    for (const Piece& piece : pieces) reach = std::max(reach, piece.x + piece.width - left);
    return reach;
  }
  // The first piece that reaches past right, or null.
  const Piece* firstPast(double right) const {
    // A piece ending exactly at right counts as inside, although layOut itself places a piece
    // without splitting only when it ends before right.
    for (const Piece& piece : pieces)
      if (piece.x + piece.width > right) return &piece;
    return nullptr;
  }
};

// The parts' texts placed in lines from the left of r, r's width wide and
// step apart; lastLine takes all that is left when it is reached. Drawing
// and measuring both lay out here, so that a label sized to its measure
// breaks its lines where the measure did.
Layout layOut(const Measure& measure, const std::vector<std::u16string>& texts, int32_t mode,
              const ZRect& r, double step, uint64_t lastLine) {
  Layout out;
  std::vector<Piece>& pieces = out.pieces;
  // Starts with one piece per part; splitting adds more, and each keeps the index of its part so
  // that colour and URL can be found later.
  for (size_t i = 0; i < texts.size(); ++i) {
    Piece piece;
    piece.text = texts[i];
    piece.part = i;
    piece.width = measure.bounds(piece.text).size.width;
    pieces.push_back(std::move(piece));
  }

  const double right = r.origin.x + r.size.width;
  double x = r.origin.x, top = r.origin.y;
  uint64_t line = 0;
  // Set when a piece could not be split: the next round places it whole, past the edge. After that
  // no room is left on the line, so the pieces that follow are carried onto it as well.
  bool carry = false;
  auto place = [&](Piece& piece) {
    piece.x = x;
    piece.y = top;
    piece.line = line;
    x += piece.width;
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (carry || line == lastLine || x + pieces[i].width < right) {
      place(pieces[i]);
      carry = false;
      continue;
    }
    std::u16string rest;
    if (!splitPiece(measure, mode, right - x, pieces[i], rest)) {
      carry = true;
      // Repeats this piece with carry set. At index 0 the unsigned value wraps round and the
      // loop's increment brings it back to 0.
      --i;
      continue;
    }
    place(pieces[i]);
    Piece remainder;
    remainder.text = std::move(rest);
    remainder.part = pieces[i].part;
    remainder.width = measure.bounds(remainder.text).size.width;
    // The remainder becomes the next piece and is tested against the new line, where it may be
    // split again. The insertion can move the vector's storage, so pieces are reached by index and
    // no reference is kept across it.
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(remainder));
    out.slack.resize(line + 1);
    out.slack[line] = right - x;
    ++line;
    top += step;
    x = r.origin.x;
  }
  out.slack.resize(line + 1);
  // The last line ends without a split, so its room is recorded here; slack then has one entry per
  // line, which is what lines() counts.
  out.slack[line] = right - x;
  return out;
}

// The texts of the parts that spell the plain text: the label's newest
// parts, or else those it has applied (a caller on the rendering side
// measures the applied text); without either, the text as one part.
void partTexts(const ZGLLinkLabel* label, ZGLRenderManager* manager, const std::u16string& plain,
               std::vector<std::u16string>& out) {
  // Joins each candidate list and takes the first that spells plain exactly, so that lines are not
  // broken by the parts of some other text.
  ZSmartPtr<ZArray> newest;
  label->parts(newest);
  ZSmartPtr<ZObject> applied;
  manager->appliedProperty(applied, label, kZGLLinkLabelKeyParts);
  for (const ZArray* parts : {newest.get(), zCast<ZArray>(applied.get())}) {
    out.clear();
    std::u16string spelt;
    const uint64_t count = parts ? parts->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
      auto* part = zCast<ZGLLinkLabelPart>(parts->objectAtIndexUnretained(i));
      out.push_back(units(part ? part->text() : nullptr));
      spelt += out.back();
    }
    if (count > 0 && spelt == plain) return;
  }
  out.assign(1, plain);
}

}  // namespace

ZSize ZGLLinkLabel::measurePixels(const ZString* text, const ZFont* font, double scale,
                                  int32_t mode, double maxWidth, double maxHeight,
                                  bool limited) const {
  ZGLRenderManager* manager = renderManager();
  // Without a manager, font, text or positive scale there is nothing to lay out with, and the base
  // label's measure answers.
  if (!manager || !font || !text || text->length() == 0 || !(scale > 0))
    return ZGLTextLabel::measurePixels(text, font, scale, mode, maxWidth, maxHeight, limited);
  std::vector<std::u16string> texts;
  partTexts(this, manager, units(text), texts);
  const Measure measure(nullptr, manager, font, scale);
  const LineBox box(measure.ink(u"Xy").size.height, font, scale);
  if (!limited) {
    const ZRect unbounded{{0, 0}, {std::numeric_limits<double>::infinity(), 0}};
    const Layout one = layOut(measure, texts, mode, unbounded, box.step, 0);
    return {one.extent(0), box.heightOf(1)};
  }
  const uint64_t lastLine = box.lastLineIn(maxHeight);
  auto wrapped = [&](double points) {
    return layOut(measure, texts, mode, ZRect{{0, 0}, {points * scale, 0}}, box.step, lastLine);
  };
  auto sized = [&](double points, const Layout& layout) {
    return ZSize{points * scale,
                 std::min(box.heightOf(static_cast<double>(layout.lines())), maxHeight)};
  };
  // The label is given the measured width in whole points and wraps within
  // it, so the measure is a width whose wrapping has been seen to stay
  // inside. A fragment whose first word does not fit the rest of its line
  // stays on it, past the edge; a width short of where it starts breaks the
  // line before it instead.
  const double widest = std::floor(maxWidth / scale + 1e-9);
  double points = widest;
  // Each round either returns, gives up or lowers points by at least 1; the bound on tries limits
  // how many times the text is laid out.
  for (int tries = 0; tries < kWidthTries && points > 0; ++tries) {
    const Layout layout = wrapped(points);
    const Piece* past = layout.firstPast(points * scale);
    if (!past) {
      // Words are split by their padded widths, so a width cut down to the
      // longest line can wrap differently: it is taken only when it does not.
      const double tight = std::ceil(layout.extent(0) / scale);
      if (tight < points) {
        const Layout narrower = wrapped(tight);
        if (!narrower.firstPast(tight * scale) && narrower.lines() == layout.lines())
          return sized(tight, narrower);
      }
      return sized(points, layout);
    }
    // A narrower width cannot help a piece that already starts at the left edge, nor one on the
    // last line, where nothing is split.
    if (!(past->x > 0) || past->line == lastLine) break;
    // Goes straight to the width at which the offending piece no longer starts on its line: at
    // scale 2, a piece starting at pixel 150 takes a width of 100 points down to 75.
    points = std::min(points - 1, std::floor(past->x / scale));
  }
  // No width keeps it all inside: the wrapping the widest gives.
  return sized(widest, wrapped(widest));
}

// Draws the background even when there is no text. The rest works in three steps that must keep
// their order: lay out, shift by alignment and publish the fragments, then draw from the same
// shifted pieces, so that what is hit matches what is seen.
void ZGLLinkLabel::drawContent(const ZRect&, ZBitmapCanvas* canvas) {
  if (!canvas || !canvas->bitmap()) return;
  drawBackground(canvas);
  ZFont* font = drawingFontNow();
  if (!textNow() || !m_parts || !font) return;
  const double s = contentScaleNow();
  const ZRect r = textPixelRect();
  // Measures on the canvas being drawn to, with the content scale as pad, as measurePixels does
  // with its scale.
  const Measure measure(canvas, nullptr, font, s);
  const LineBox box(measure.ink(u"Xy").size.height, font, s);
  const double l = box.inkHeight;

  std::vector<std::u16string> texts;
  const uint64_t partCount = m_parts->count();
  for (uint64_t i = 0; i < partCount; ++i) {
    auto* part = zCast<ZGLLinkLabelPart>(m_parts->objectAtIndexUnretained(i));
    texts.push_back(units(part ? part->text() : nullptr));
  }
  Layout layout =
      layOut(measure, texts, lineBreakModeNow(), r, box.step, box.lastLineIn(r.size.height));
  std::vector<Piece>& pieces = layout.pieces;

  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (Piece& piece : pieces) {
    // Alignment 1 moves a line by all of its free room, to the right edge; 2 moves it by half,
    // rounded to keep whole pixel steps, so a room of 15 gives 8. Every piece of a line moves by
    // the same amount.
    if (alignmentNow() == 1) piece.x += layout.slack[piece.line];
    if (alignmentNow() == 2) piece.x += std::round(layout.slack[piece.line] / 2);
    ZSmartPtr<ZGLLinkLabelFragment> fragment = new ZGLLinkLabelFragment();
    fragment->m_text = string(piece.text);
    fragment->m_partIndex = piece.part;
    fragment->m_line = piece.line;
    fragment->m_x = piece.x;
    fragment->m_y = piece.y;
    fragment->m_width = piece.width;
    // The hit area reaches from the top of the line to the middle of the underline.
    fragment->m_height = l + kUnderlineOffset * s;
    list->addObject(fragment.get());
  }
  // With a manager the fragments are set as a property through its locked setter, so linkAt can
  // read them; without one they go straight into the field.
  if (ZGLRenderManager* manager = renderManager())
    manager->setPropertyLocked(this, list.get(), kZGLLinkLabelKeyFragments);
  else
    m_fragments = list.get();

  canvas->setCanvasFlag(canvasFlagNow());
  canvas->setLineWidth(static_cast<float>(kUnderlineWidth * s));
  for (const Piece& piece : pieces) {
    auto* part = zCast<ZGLLinkLabelPart>(m_parts->objectAtIndexUnretained(piece.part));
    const bool link = part && part->url();
    ZColor* color = link ? m_linkColor.get() : textColorNow();
    // A piece without a colour is left out of the drawing, though its fragment is already
    // published.
    if (!color) continue;
    const double baseline = piece.y + l;
    canvas->setTextColor(color);
    canvas->drawText(string(piece.text).get(), font, piece.x, baseline);
    if (link && m_underlineLinks) {
      canvas->setStrokeColor(color);
      const double y = baseline + kUnderlineOffset * s;
      canvas->drawLine(piece.x, y, piece.x + piece.width, y);
    }
  }
}

// Finds the link under a window point; out is null when there is none. It takes the manager's lock
// itself, and only while it fetches the two lists; the smart pointers keep them for the search
// afterwards.
void ZGLLinkLabel::linkAt(ZSmartPtr<ZGLLinkLabelPart>& out, const ZPoint& point) const {
  out = nullptr;
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZSmartPtr<ZArray> parts, fragments;
  {
    ZLockGuard guard(manager->mutex());
    this->parts(parts);
    this->fragments(fragments);
  }
  if (!parts || !fragments) return;
  const ZPoint p = windowPointToPixel(point);
  const uint64_t count = fragments->count();
  for (uint64_t i = 0; i < count; ++i) {
    auto* f = zCast<ZGLLinkLabelFragment>(fragments->objectAtIndexUnretained(i));
    // The right and bottom edges are outside, so a point on the border of two touching fragments
    // belongs to one of them only.
    if (!f || !(f->m_x <= p.x && p.x < f->m_x + f->m_width && f->m_y <= p.y &&
                p.y < f->m_y + f->m_height))
      continue;
    // The fragments may come from an earlier list than the parts just read, so the index is
    // checked before use.
    if (f->m_partIndex >= parts->count()) return;
    auto* part = zCast<ZGLLinkLabelPart>(parts->objectAtIndexUnretained(f->m_partIndex));
    // The first fragment hit settles the answer, and plain text gives no link.
    if (part && part->url()) out = part;
    return;
  }
}

void ZGLLinkLabel::activate(ZGLLinkLabelPart* link) {
  ZString* url = link ? link->url() : nullptr;
  if (!url) return;
  if (!isOpenableURL(url)) {
    // A link's user information may hold a password: the URL's own
    // description leaves it out.
    ZSmartPtr<ZURL> parsed;
    ZURL::URLWithString(parsed, url);
    ZSmartPtr<ZString> shown;
    if (parsed) parsed->description(shown);
    zLog(kTag, this, 1, "Refused link: %s", loggable(shown ? shown.get() : url).c_str());
    return;
  }
  // Listeners get the URL as written; opening it is left to them.
  m_linkActivatedEvents.invoke(this, url);
}

void ZGLLinkLabel::hover(ZGLLinkLabelPart* link, int32_t state) {
  // The states are 0 for entering a link, 1 for moving within it and 2 for leaving it. Null links
  // are ignored here, so callers need not check.
  if (link && link->url()) m_linkHoverEvents.invoke(this, link->url(), state);
}

void ZGLLinkLabel::pressAt(const ZPoint& at) {
  // Tracking starts even when no link is under the point, because handleTablet uses the tracking
  // object to tell whether the pen is already down.
  if (ZGLRenderManager* manager = renderManager()) manager->setTrackingObject(this);
  linkAt(m_pressedLink, at);
}

void ZGLLinkLabel::releaseAt(const ZPoint& at) {
  if (ZGLRenderManager* manager = renderManager()) manager->setTrackingObject(nullptr);
  if (!m_pressedLink) return;
  ZSmartPtr<ZGLLinkLabelPart> pressed = m_pressedLink, under;
  // Cleared before activation, so a listener that runs during activate finds no press pending.
  m_pressedLink = nullptr;
  linkAt(under, at);
  // Parts are compared by identity. Pieces of one link on two lines share a part, so pressing one
  // and releasing on the other activates it; two links with the same URL do not match, nor do
  // parts replaced in between.
  if (under.get() == pressed.get()) activate(pressed.get());
}

// Uses the first touch only and sets no tracking object. A touch that ends on a link activates it
// only if that same part was pressed.
void ZGLLinkLabel::handleTouch(ZGLMultiTouchEvent* event) {
  ZGLTouch* touch = event ? event->touchAt(0) : nullptr;
  if (!touch) return;
  ZSmartPtr<ZGLLinkLabelPart> link;
  linkAt(link, touch->m_location);
  if (!link) return;
  if (touch->m_phase == kZGLTouchBegan) {
    m_pressedLink = link;
  } else if (touch->m_phase == kZGLTouchEnded) {
    ZSmartPtr<ZGLLinkLabelPart> pressed = m_pressedLink;
    m_pressedLink = nullptr;
    if (pressed.get() == link.get()) activate(link.get());
  }
}

// Only the left button counts; a press and its release go through the same pair of functions as
// the pen.
void ZGLLinkLabel::handleMouse(ZGLMouseEvent* event) {
  if (!event || event->m_kind != ZGLMouseEvent::kButton || event->m_button != ZGLMouseEvent::kLeft)
    return;
  if (event->m_pressed)
    pressAt(event->location());
  else
    releaseAt(event->location());
}

void ZGLLinkLabel::handleTablet(ZGLTabletEvent* event) {
  if (!event) return;
  ZGLRenderManager* manager = renderManager();
  if (event->isPenDown()) {
    // Pen-down events repeat while the pen moves; only the first is the press, and taking the
    // later ones would move the pressed link along with the pen.
    if (!manager || manager->trackingObject() != this) pressAt(event->location());
    return;
  }
  // A hovering pen is a pen up only after a pen down on this label.
  if (manager && manager->trackingObject() == this) releaseAt(event->location());
}

// The base label sees the event first. A mouse-over-window event cancels a pending press, and
// hover events are turned into enter, move and leave calls for single links.
void ZGLLinkLabel::handleHiLevel(ZGLHiLevelEvent* event) {
  ZGLTextLabel::handleHiLevel(event);
  if (!event) return;
  if (zCast<ZGLMouseOverWindowEvent>(event)) {
    m_pressedLink = nullptr;
    return;
  }
  if (!zCast<ZGLHoverEvent>(event)) return;
  ZSmartPtr<ZGLLinkLabelPart> under;
  linkAt(under, event->location());
  switch (event->m_state) {
    case kZGLEventBegan:
      m_hoveredLink = under;
      hover(under.get(), 0);
      return;
    case kZGLEventChanged: {
      // With no link under the point this test fails, and the code below reports leaving the old
      // link, if there was one.
      if (under && under.get() == m_hoveredLink.get()) {
        hover(under.get(), 1);
        return;
      }
      ZSmartPtr<ZGLLinkLabelPart> left = m_hoveredLink;
      // The new link is stored before the listeners run. Leaving is reported before entering, and
      // a move from one plain spot to another reports nothing, since both links are null.
      m_hoveredLink = under;
      hover(left.get(), 2);
      hover(under.get(), 0);
      return;
    }
    case kZGLEventEnded: {
      // The link left is the remembered one, whatever lies under the event's point.
      ZSmartPtr<ZGLLinkLabelPart> left = m_hoveredLink;
      m_hoveredLink = nullptr;
      hover(left.get(), 2);
      return;
    }
    default:
      return;
  }
}
