#include "gl/widgets/ZGLLinkLabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/WidgetEvents.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

// Parts as "text|url" ("text|" for plain), joined by commas.
std::string describe(const std::vector<ZSmartPtr<ZGLLinkLabelPart>>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ",";
    out += text(part->text()) + "|" + (part->url() ? text(part->url()) : "");
  }
  return out;
}

TEST(ZGLLinkLabelMarkupTest, SplitsMarkupIntoPlainAndLinkParts) {
  struct Case {
    const char* markup;
    bool ok;
    const char* parts;
  };
  const Case cases[] = {
      {"See <a href='https://a.example/x'>the docs</a> now", true,
       "See |,the docs|https://a.example/x, now|"},
      {"<a>example.org</a>", true, "example.org|example.org"},
      {"<A>big</A>", true, "<A>big</A>|"},
      {"<a >x</a >", true, "x|x"},
      {"<a>x</ a>", false, ""},
      {"<a  href = \"q'>r\" >y</a>", true, "y|q'>r"},
      {"<a href=plain>z</a>", true, "<a href=plain>z</a>|"},
      {"<a href=''>e</a>", true, "e|"},
      {"<a href='u'>open", false, ""},
      {"<a></a>", true, "<a></a>|"},
      {"one<a></a>two", true, "one|,two|"},
      {"", true, "|"},
      {"<a href='u'><a>in</a>", true, "<a>in|u"},
      {"a <b>bold</b> c", true, "a <b>bold</b> c|"},
  };
  for (const Case& c : cases) {
    std::vector<ZSmartPtr<ZGLLinkLabelPart>> parts;
    EXPECT_EQ(ZGLLinkLabel::parseMarkup(str(c.markup).get(), parts), c.ok) << c.markup;
    EXPECT_EQ(describe(parts), c.parts) << c.markup;
  }
}

TEST(ZGLLinkLabelMarkupTest, OpensOnlyWebLinksWithAHost) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com/a?b#c", true},
      {"HTTPS://Example.com/", true},
      {"https://user@example.com:8443/x", true},
      {"javascript:alert(1)", false},
      {"JavaScript://%0aalert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"example.com", false},
      {"https:example.com", false},
      {"https:///path", false},
      {"https://:80/", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZGLLinkLabel::isOpenableURL(str(c.url).get()), c.openable) << c.url;
  EXPECT_FALSE(ZGLLinkLabel::isOpenableURL(nullptr));
}

class Listener : public ZObject {
 public:
  void activated(ZGLLinkLabel*, ZString* url) { log += "open " + text(url) + ";"; }
  void hovered(ZGLLinkLabel*, ZString* url, int32_t state) {
    log += "hover " + text(url) + " " + std::to_string(state) + ";";
  }
  std::string log;
};

constexpr ZRect kFrame{{10, 60}, {220, 60}};

class ZGLLinkLabelTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    ZGLLinkLabel::create(label, manager.get());
    label->setFrame(kFrame);
    label->setAlignment(0);
    label->setLineBreakMode(2);
    tree->addChild(label.get());
    listener = new Listener();
    label->m_linkActivatedEvents.add(newSelector(listener.get(), &Listener::activated));
    label->m_linkHoverEvents.add(newSelector(listener.get(), &Listener::hovered));
  }
  void TearDown() override {
    label = nullptr;
    GLWidgetTest::TearDown();
  }

  void show(const char* markup) {
    label->setText(str(markup).get());
    frame();
  }
  struct Placed {
    std::string text;
    uint64_t part, line;
    double x, y, width, height;
  };
  std::vector<Placed> placed() {
    std::vector<Placed> out;
    ZSmartPtr<ZArray> list;
    label->fragments(list);
    for (uint64_t i = 0; list && i < list->count(); ++i) {
      auto* f = zCast<ZGLLinkLabelFragment>(list->objectAtIndexUnretained(i));
      out.push_back({text(f->m_text.get()), f->m_partIndex, f->m_line, f->m_x, f->m_y,
                     f->m_width, f->m_height});
    }
    return out;
  }
  // The window point at the middle of a fragment (scale 1, y upwards).
  static ZPoint middleOf(const Placed& f) {
    return ZPoint{kFrame.origin.x + f.x + f.width / 2,
                  kFrame.origin.y + kFrame.size.height - (f.y + f.height / 2)};
  }
  const Placed* fragmentOfPart(uint64_t part) {
    m_placed = placed();
    for (const Placed& f : m_placed)
      if (f.part == part) return &f;
    return nullptr;
  }
  void click(ZPoint down, ZPoint up) {
    wztest::sendMouseButton(label.get(), true, down);
    wztest::sendMouseButton(label.get(), false, up);
  }

  ZSmartPtr<ZGLLinkLabel> label;
  ZSmartPtr<Listener> listener;
  std::vector<Placed> m_placed;
};

TEST_F(ZGLLinkLabelTest, ShowsTheTextWithoutTags) {
  show("Go <a href='https://a.example'>here</a> or there");
  ZSmartPtr<ZString> plain;
  label->text(plain);
  EXPECT_EQ(text(plain.get()), "Go here or there");
  const auto frags = placed();
  ASSERT_EQ(frags.size(), 3u);
  EXPECT_EQ(frags[1].text, "here");
  // One line, left to right, without overlap.
  for (size_t i = 1; i < frags.size(); ++i) {
    EXPECT_EQ(frags[i].line, 0u);
    EXPECT_NEAR(frags[i].x, frags[i - 1].x + frags[i - 1].width, 0.01);
  }
}

TEST_F(ZGLLinkLabelTest, ClickingALinkActivatesExactlyThatLink) {
  show("<a href='https://one.example/'>one</a> and <a href='https://two.example/'>two</a>");
  const Placed* two = fragmentOfPart(2);
  ASSERT_NE(two, nullptr);
  click(middleOf(*two), middleOf(*two));
  EXPECT_EQ(listener->log, "open https://two.example/;");
  EXPECT_EQ(manager->trackingObject(), nullptr);

  listener->log.clear();
  const Placed* one = fragmentOfPart(0);
  ASSERT_NE(one, nullptr);
  click(middleOf(*one), middleOf(*one));
  EXPECT_EQ(listener->log, "open https://one.example/;");

  // Pressed on one link, released on the other, or on plain text.
  listener->log.clear();
  click(middleOf(*one), middleOf(*fragmentOfPart(2)));
  click(middleOf(*fragmentOfPart(1)), middleOf(*fragmentOfPart(1)));
  EXPECT_EQ(listener->log, "");
}

TEST_F(ZGLLinkLabelTest, TouchesAndPensActivateTheLinkUnderThem) {
  show("<a href='https://t.example/'>tap me</a>");
  const Placed* link = fragmentOfPart(0);
  ASSERT_NE(link, nullptr);
  wztest::Finger finger;
  finger.send(label.get(), kZGLTouchBegan, middleOf(*link));
  finger.send(label.get(), kZGLTouchEnded, middleOf(*link));
  wztest::sendPen(label.get(), true, middleOf(*link));
  EXPECT_EQ(manager->trackingObject(), label.get());
  wztest::sendPen(label.get(), false, middleOf(*link));
  EXPECT_EQ(listener->log, "open https://t.example/;open https://t.example/;");
  EXPECT_EQ(manager->trackingObject(), nullptr);
}

TEST_F(ZGLLinkLabelTest, RefusesLinksThatAreNotWebLinks) {
  const char* markups[] = {
      "<a href='javascript:alert(document.cookie)'>click</a>",
      "<a href='file:///etc/passwd'>click</a>",
      "<a href='ftp://ann:hunter2@files.example/x'>click</a>",
      "<a>click</a>",
  };
  for (const char* markup : markups) {
    show(markup);
    const Placed* link = fragmentOfPart(0);
    ASSERT_NE(link, nullptr) << markup;
    ZLogCapture capture;
    click(middleOf(*link), middleOf(*link));
    EXPECT_EQ(listener->log, "") << markup;
    bool refused = false;
    for (const std::string& line : capture.lines()) {
      refused = refused || line.rfind("Refused link: ", 0) == 0;
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    EXPECT_TRUE(refused) << markup;
  }
}

TEST_F(ZGLLinkLabelTest, MalformedMarkupLogsOnlyItsStartAndShowsNothing) {
  std::string markup = "<a href='https://x.example'>never closed ";
  const std::string tail = "SECRET-TAIL";
  markup += std::string(200, 'y') + tail;
  ZLogCapture capture;
  show(markup.c_str());
  ZSmartPtr<ZString> plain;
  label->text(plain);
  EXPECT_FALSE(plain);
  ZSmartPtr<ZArray> parts;
  label->parts(parts);
  EXPECT_FALSE(parts);
  std::vector<std::string> warnings;
  for (const std::string& line : capture.lines())
    if (line.rfind("Malformed link: ", 0) == 0) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find(tail), std::string::npos);
  EXPECT_LT(warnings[0].size(), 100u);
  EXPECT_EQ(warnings[0].rfind("Malformed link: <a href='https://x.example'>", 0), 0u);

  show(markup.c_str());
  size_t again = 0;
  for (const std::string& line : capture.lines()) again += line.rfind("Malformed", 0) == 0;
  EXPECT_EQ(again, 1u);
}

TEST_F(ZGLLinkLabelTest, CharAndWordBreakingWrapFragmentsInsideTheRectangle) {
  label->setTextRect(ZRect{{0, 0}, {90, 60}});
  for (int32_t mode : {1, 2}) {
    label->setLineBreakMode(mode);
    label->setText(nullptr);
    show("one two three four <a href='https://g.example/'>five six</a>");
    const auto frags = placed();
    ASSERT_GE(frags.size(), 3u) << "mode " << mode;
    const uint64_t last = frags.back().line;
    EXPECT_GE(last, 1u) << "mode " << mode;
    for (const Placed& f : frags)
      if (f.line < last) EXPECT_LE(f.x + f.width, 90.0) << f.text << " mode " << mode;
    // Rows follow each other downwards; the first on a row starts at the left.
    for (size_t i = 1; i < frags.size(); ++i) {
      if (frags[i].line == frags[i - 1].line) continue;
      EXPECT_EQ(frags[i].line, frags[i - 1].line + 1);
      EXPECT_GT(frags[i].y, frags[i - 1].y);
      EXPECT_EQ(frags[i].x, 0);
    }
    // Splitting loses no letters, and a split link keeps its part.
    std::string all, link;
    for (const Placed& f : frags)
      for (char c : f.text)
        if (c != ' ') (f.part == 1 ? link : all) += c;
    EXPECT_EQ(all, "onetwothreefour") << "mode " << mode;
    EXPECT_EQ(link, "fivesix") << "mode " << mode;
  }
}

TEST_F(ZGLLinkLabelTest, APartWhoseFirstWordDoesNotFitStaysOnItsLine) {
  label->setTextRect(ZRect{{0, 0}, {90, 60}});
  show("alpha beta <a href='https://g.example/'>gamma delta</a>");
  const auto frags = placed();
  ASSERT_EQ(frags.size(), 2u);
  EXPECT_EQ(frags[1].line, 0u);
  EXPECT_GT(frags[1].x + frags[1].width, 90.0);
}

TEST_F(ZGLLinkLabelTest, AWordWiderThanTheLineRunsPastTheEdge) {
  label->setTextRect(ZRect{{0, 0}, {40, 60}});
  show("Supercalifragilistic word");
  const auto frags = placed();
  ASSERT_FALSE(frags.empty());
  EXPECT_EQ(frags[0].line, 0u);
  EXPECT_EQ(frags[0].x, 0);
  EXPECT_GT(frags[0].x + frags[0].width, 40.0);
}

TEST_F(ZGLLinkLabelTest, TextBeyondTheLastLineThatFitsStaysOnThatLine) {
  label->setTextRect(ZRect{{0, 0}, {90, 45}});
  show("one two three four five six seven eight");
  const auto frags = placed();
  ASSERT_FALSE(frags.empty());
  EXPECT_GE(frags.back().line, 1u);
  std::string all;
  for (const Placed& f : frags) {
    EXPECT_LE(f.y + f.height, 45.0) << f.text << " on line " << f.line;
    all += f.text + " ";
  }
  EXPECT_EQ(all.find("eight"), all.size() - 6);
}

TEST_F(ZGLLinkLabelTest, ModesThatDoNotSplitKeepOneLine) {
  label->setTextRect(ZRect{{0, 0}, {60, 60}});
  for (int32_t mode : {0, 3, 4, 5}) {
    label->setLineBreakMode(mode);
    show(mode % 2 ? "one two three four five six" : "six five four three two one");
    for (const Placed& f : placed()) EXPECT_EQ(f.line, 0u) << "mode " << mode;
  }
}

TEST_F(ZGLLinkLabelTest, AlignmentMovesEachLineBySlack) {
  label->setTextRect(ZRect{{0, 0}, {200, 60}});
  show("<a href='https://r.example/'>short</a>");
  const double left = placed().at(0).x;
  const double width = placed().at(0).width;
  label->setAlignment(1);
  frame();
  EXPECT_NEAR(placed().at(0).x, 200 - width, 0.01);
  label->setAlignment(2);
  frame();
  EXPECT_NEAR(placed().at(0).x, left + std::round((200 - width) / 2), 0.01);
}

TEST_F(ZGLLinkLabelTest, HoverReportsEnteringStayingAndLeavingLinks) {
  show("<a href='https://a.example/'>aaa</a> gap <a href='https://b.example/'>bbb</a>");
  const ZPoint a = middleOf(*fragmentOfPart(0));
  const ZPoint gap = middleOf(*fragmentOfPart(1));
  const ZPoint b = middleOf(*fragmentOfPart(2));
  auto hover = [&](int32_t state, ZPoint at) {
    ZSmartPtr<ZGLHoverEvent> event;
    ZGLHoverEvent::create(event, state, at.x, at.y);
    label->handleHiLevel(event.get());
  };
  hover(kZGLEventBegan, a);
  hover(kZGLEventChanged, a);
  hover(kZGLEventChanged, b);
  hover(kZGLEventChanged, gap);
  hover(kZGLEventChanged, b);
  hover(kZGLEventEnded, b);
  EXPECT_EQ(listener->log,
            "hover https://a.example/ 0;hover https://a.example/ 1;"
            "hover https://a.example/ 2;hover https://b.example/ 0;"
            "hover https://b.example/ 2;hover https://b.example/ 0;"
            "hover https://b.example/ 2;");
}

TEST_F(ZGLLinkLabelTest, LeavingTheWindowForgetsThePressedLink) {
  show("<a href='https://w.example/'>window</a>");
  const ZPoint at = middleOf(*fragmentOfPart(0));
  wztest::sendMouseButton(label.get(), true, at);
  ZSmartPtr<ZGLMouseOverWindowEvent> exited;
  ZGLMouseOverWindowEvent::createExited(exited, 0, 0);
  label->handleHiLevel(exited.get());
  wztest::sendMouseButton(label.get(), false, at);
  EXPECT_EQ(listener->log, "");
}

TEST_F(ZGLLinkLabelTest, DrawsLinksInTheLinkColourWithAnUnderline) {
  ZSmartPtr<ZColor> white, black;
  ZColor::colorWithRGBA(white, 255, 255, 255, 255);
  ZColor::colorWithRGBA(black, 0, 0, 0, 255);
  label->setBackgroundColor(white.get());
  label->setTextColor(black.get());
  show("Read the <a href='https://d.example/'>manual page</a> first, then ask.");
  const Placed* link = fragmentOfPart(1);
  ASSERT_NE(link, nullptr);
  // The underline row of the link, read back from the target: link blue.
  const double underline = link->y + link->height;
  const int y = static_cast<int>(kFrame.origin.y + kFrame.size.height - underline - 0.5);
  int blue = 0;
  for (int x = static_cast<int>(kFrame.origin.x + link->x + 2);
       x < kFrame.origin.x + link->x + link->width - 2; ++x) {
    const uint32_t p = pixelAt(x, y);
    const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
    blue += (b > 200 && g > 150 && r < 80) ? 1 : 0;
  }
  EXPECT_GT(blue, static_cast<int>(link->width) / 2);
  EXPECT_TRUE(savePicture("/tmp/wz-link-label.png"));
}

// The notifier and the alert size their label to its measured text: every
// wrapped line, and the underline of a link on the last one, has to show
// inside that size.
TEST_F(ZGLLinkLabelTest, ALabelSizedToItsMeasureShowsEveryLineAndTheUnderline) {
  struct Case {
    float size;
    bool bold;
    double maxWidth;
  };
  const Case cases[] = {{16, false, 150}, {12, true, 145}, {12, true, 110}, {9, false, 120}};
  ZSmartPtr<ZColor> white, black;
  ZColor::colorWithRGBA(white, 255, 255, 255, 255);
  ZColor::colorWithRGBA(black, 0, 0, 0, 255);
  label->setBackgroundColor(white.get());
  label->setTextColor(black.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.bold ? " bold" : "") << " in " << c.maxWidth);
    ZSmartPtr<ZFont> font;
    if (c.bold)
      ZFont::boldSystemFont(font, c.size);
    else
      ZFont::systemFont(font, c.size);
    label->setFont(font.get());
    label->setText(nullptr);
    show("Share the screen with the viewer, or "
         "<a href='https://v.example/'>ask why</a>");
    const ZSize size = label->measuredTextSizeInSize(c.maxWidth, 1000);
    const ZRect at{{10, 10}, size};
    label->setFrame(at);
    frame();
    const auto frags = placed();
    ASSERT_FALSE(frags.empty());
    const uint64_t last = frags.back().line;
    ASSERT_GE(last, 1u);
    // The window pixel at x and a bitmap row (y downwards from the label's
    // top); 0 outside the label.
    auto pixel = [&](int x, double y) -> uint32_t {
      if (!(y >= 0 && y < size.height && x >= at.origin.x && x < at.origin.x + size.width))
        return 0;
      return pixelAt(x, static_cast<int>(at.origin.y + size.height - y));
    };
    for (uint64_t line = 0; line <= last; ++line) {
      double left = 1e9, right = -1e9, top = 0, height = 0;
      for (const Placed& f : frags) {
        if (f.line != line) continue;
        left = std::min(left, f.x);
        right = std::max(right, f.x + f.width);
        top = f.y;
        height = f.height;
      }
      ASSERT_LT(left, right) << "line " << line;
      // Just above the baseline nearly every letter has ink, black or blue.
      const double baseline = top + height - 3;
      int ink = 0;
      for (int x = static_cast<int>(at.origin.x + left); x < at.origin.x + right; ++x) {
        const uint32_t p = pixel(x, baseline - 1);
        ink += (p >> 24 && (p & 0xFF) < 100) ? 1 : 0;
      }
      EXPECT_GT(ink, 0) << "line " << line;
    }
    // The link ends the last line; its underline's lower half is blue too.
    // Lines fall on fractions of a pixel: the row holding the point half a
    // pixel below the underline's middle is at least half covered by it.
    const Placed& link = frags.back();
    ASSERT_EQ(link.part, 1u);
    const double underline = link.y + link.height + 0.5;
    int blue = 0;
    const double from = at.origin.x + link.x + 1, to = at.origin.x + link.x + link.width - 1;
    for (int x = static_cast<int>(from); x < to; ++x) {
      const uint32_t p = pixel(x, underline);
      const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
      blue += (b > 200 && g > 150 && r < 140) ? 1 : 0;
    }
    EXPECT_GT(blue, static_cast<int>(link.width) / 2);
    if (&c == &cases[1]) EXPECT_TRUE(savePicture("/tmp/wz-link-label-wrapped.png"));
  }
}

// Where the label's own word splitting breaks a line earlier than the plain
// text's wrapping would, a label sized to its measure still holds all of
// its text: every fragment lies inside it and no word is lost.
TEST_F(ZGLLinkLabelTest, ALabelSizedToItsMeasureHoldsEveryFragment) {
  struct Case {
    float size;
    bool bold;
    double maxWidth;
    const char* markup;
  };
  const char* share =
      "Share the screen with the viewer, or <a href='https://v.example/'>ask why</a>";
  const char* press =
      "Press <a href='https://k.example/'>Control Alt Delete</a> on the remote computer "
      "to sign in again";
  const Case cases[] = {
      {9, false, 100, share}, {12, true, 90, share},  {9, false, 190, share},
      {16, false, 160, share}, {12, true, 80, press}, {9, true, 150, press},
  };
  ZSmartPtr<ZColor> white, black;
  ZColor::colorWithRGBA(white, 255, 255, 255, 255);
  ZColor::colorWithRGBA(black, 0, 0, 0, 255);
  label->setBackgroundColor(white.get());
  label->setTextColor(black.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.bold ? " bold" : "") << " in " << c.maxWidth
                                    << ": " << c.markup);
    ZSmartPtr<ZFont> font;
    if (c.bold)
      ZFont::boldSystemFont(font, c.size);
    else
      ZFont::systemFont(font, c.size);
    label->setFont(font.get());
    label->setText(nullptr);
    show(c.markup);
    const ZSize size = label->measuredTextSizeInSize(c.maxWidth, 1000);
    EXPECT_LE(size.width, c.maxWidth);
    label->setFrame(ZRect{{10, 10}, size});
    frame();
    // The words of each part, in order, as drawn and as given.
    std::vector<std::string> drawn, given;
    auto words = [](const std::string& text, uint64_t part, std::vector<std::string>& out) {
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start)
          out.push_back(std::to_string(part) + ":" + text.substr(start, end - start));
        start = end + 1;
      }
    };
    for (const Placed& f : placed()) {
      EXPECT_GE(f.x, 0) << f.text;
      EXPECT_LE(f.x + f.width, size.width) << f.text << " on line " << f.line;
      EXPECT_GE(f.y, 0) << f.text;
      EXPECT_LE(f.y + f.height, size.height) << f.text << " on line " << f.line;
      words(f.text, f.part, drawn);
    }
    ZSmartPtr<ZArray> parts;
    label->parts(parts);
    ASSERT_TRUE(parts);
    for (uint64_t i = 0; i < parts->count(); ++i)
      words(text(zCast<ZGLLinkLabelPart>(parts->objectAtIndexUnretained(i))->text()), i, given);
    EXPECT_EQ(drawn, given);
    if (&c == &cases[0]) EXPECT_TRUE(savePicture("/tmp/wz-link-label-measured.png"));
  }
}

// Measured without a maximum the text takes one line: a label sized to fit
// shows it all there.
TEST_F(ZGLLinkLabelTest, ALabelSizedToFitHoldsItsTextOnOneLine) {
  for (float size : {9.0f, 12.0f, 16.0f}) {
    SCOPED_TRACE(testing::Message() << size << " pt");
    ZSmartPtr<ZFont> font;
    ZFont::systemFont(font, size);
    label->setFont(font.get());
    label->setText(nullptr);
    show("Share the screen with <a href='https://v.example/'>the viewer</a> now");
    label->sizeToFit();
    frame();
    const ZRect fitted = label->frame();
    const auto frags = placed();
    ASSERT_EQ(frags.size(), 3u);
    for (const Placed& f : frags) {
      EXPECT_EQ(f.line, 0u) << f.text;
      EXPECT_LE(f.x + f.width, fitted.size.width) << f.text;
      EXPECT_LE(f.y + f.height, fitted.size.height) << f.text;
    }
  }
}

}  // namespace
