// The pasteboard on a real X display: what this program offers is read by
// another X client (xclip), and what another client offers is read here.
#include "platform/appkit/pasteboard/ZPasteboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/GtkWindowTesting.h"
#include "support/TestJanitor.h"
#include "support/XClipboardClient.h"

namespace {

ZSmartPtr<ZData> dataOf(const std::string& bytes) {
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, bytes.data(), bytes.size());
  return out;
}

std::string bytesOf(const ZData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "";
}

// Bytes that no text conversion leaves alone: a PNG signature, NULs and
// high bytes.
std::string binary() {
  std::string out = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 3000; ++i) out.push_back(static_cast<char>(i * 7));
  return out;
}

// Runs what is queued for the main thread, changes told included.
void drainPosted() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kDefaultMode);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

class ChangeCounter : public ZObject {
  Z_DECLARE_CLASS(ChangeCounter, ZObject)

 public:
  void changed(ZPasteboard*) { ++told; }
  int told = 0;
};
inline const char ChangeCounter::kClassName[] = "ChangeCounter";

class ZPasteboardTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::haveXclip()) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
    ZPasteboard::general(pasteboard);
    ASSERT_TRUE(pasteboard);
  }

  // Waits until the clipboard has changed since the count and offers the
  // type.
  bool waitForType(const char* type, int64_t since) {
    return ZMainThreadLoop::runUntil(
        [&] { return pasteboard->changeCount() > since && pasteboard->hasType(type); }, 20);
  }

  ZSmartPtr<ZPasteboard> pasteboard;
  wztest::TempFolder folder{"wz-pasteboard-"};
};

TEST_F(ZPasteboardTest, TextOfferedHereIsReadByAnotherClientInEveryTextForm) {
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "Grüße, 世界");
  ASSERT_EQ(pasteboard->setString(text), kZResultOK);
  // Plain "text/plain" follows the locale's character set, which a test
  // cannot count on.
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(wztest::readClipboard(target), "Grüße, 世界");
  }
}

TEST_F(ZPasteboardTest, OwnWriteIsOneChangeToldOutsideModalLoops) {
  pasteboard->clearContents();
  drainPosted();
  ZSmartPtr<ChangeCounter> counter(new ChangeCounter);
  pasteboard->changedList().add(newSelector(counter.get(), &ChangeCounter::changed));
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "once");
  const int64_t before = pasteboard->changeCount();
  EXPECT_EQ(pasteboard->setString(text), kZResultOK);
  EXPECT_EQ(pasteboard->changeCount(), before + 1);
  // Neither inside the write nor inside a modal loop, such as a read's.
  EXPECT_EQ(counter->told, 0);
  bool marked = false;
  ZMainThreadLoop::perform([&marked] { marked = true; }, false, ZMainThreadLoop::kCommonModes);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&marked] { return marked; }, 10, true));
  EXPECT_EQ(counter->told, 0);
  // Whatever GTK and the X server still have to say about it.
  EXPECT_EQ(wztest::readClipboard("UTF8_STRING"), "once");
  EXPECT_EQ(counter->told, 1);
  pasteboard->changedList().removeFromSelectorList(counter.get());
}

// Emptied and written in one turn, with the X server's news of both
// taken in afterwards: the text stays offered to other clients. GTK took
// the news of the emptying, arriving after the new claim, for another
// client's claim and stopped answering readers. Emptied alone, the
// clipboard offers nothing.
TEST_F(ZPasteboardTest, EmptiedAndWrittenInOneTurnStaysOffered) {
  ZSmartPtr<ZString> first, second;
  ZString::stringWithUTF8String(first, "first");
  ZString::stringWithUTF8String(second, "second");
  ASSERT_EQ(pasteboard->setString(first), kZResultOK);
  ASSERT_EQ(wztest::readClipboard("UTF8_STRING"), "first");
  pasteboard->clearContents();
  ASSERT_EQ(pasteboard->setString(second), kZResultOK);
  drainPosted();
  EXPECT_EQ(wztest::readClipboard("UTF8_STRING"), "second");
  EXPECT_NE(wztest::readClipboard("TARGETS").find("UTF8_STRING"), std::string::npos);

  pasteboard->clearContents();
  drainPosted();
  EXPECT_EQ(wztest::readClipboard("UTF8_STRING"), "");
  EXPECT_EQ(wztest::readClipboard("TARGETS").find("UTF8_STRING"), std::string::npos);
  ZSmartPtr<ZString> none;
  EXPECT_EQ(pasteboard->string(none), kZResultNotFound);
}

TEST_F(ZPasteboardTest, ItemsOfferedHereKeepTheirBytesAndTypes) {
  pasteboard->clearContents();
  ASSERT_EQ(pasteboard->setDataForType(dataOf(binary()), "image/png"), kZResultOK);
  ASSERT_EQ(pasteboard->setDataForType(dataOf("<b>bold</b>"), "text/html"), kZResultOK);
  // Replacing an item keeps one item of the type.
  ASSERT_EQ(pasteboard->setDataForType(dataOf("<i>it</i>"), "text/html"), kZResultOK);
  EXPECT_EQ(wztest::readClipboard("image/png"), binary());
  EXPECT_EQ(wztest::readClipboard("text/html"), "<i>it</i>");
  const std::string targets = wztest::readClipboard("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;

  // Read back here as well, through GTK's local path.
  ZSmartPtr<ZData> data;
  ASSERT_EQ(pasteboard->dataForType(data, "image/png"), kZResultOK);
  EXPECT_EQ(bytesOf(data), binary());
  ZSmartPtr<ZArray> types;
  pasteboard->types(types);
  ASSERT_EQ(types->count(), 2u);
  EXPECT_STREQ(zCast<ZString>(types->objectAtIndexUnretained(0))->UTF8String(), "image/png");

  // A set of items with one bad item changes nothing.
  const int64_t before = pasteboard->changeCount();
  ZSmartPtr<ZMutableArray> badTypes, badData;
  ZMutableArray::create(badTypes);
  ZMutableArray::create(badData);
  ZSmartPtr<ZString> good, bad;
  ZString::stringWithUTF8String(good, "text/html");
  ZString::stringWithUTF8String(bad, "TARGETS");
  badTypes->addObject(good);
  badTypes->addObject(bad);
  badData->addObject(dataOf("<p>new</p>"));
  badData->addObject(dataOf("x"));
  EXPECT_EQ(pasteboard->setItems(badTypes, badData), kZResultFail);
  EXPECT_EQ(pasteboard->changeCount(), before);
  EXPECT_EQ(wztest::readClipboard("text/html"), "<i>it</i>");
}

TEST_F(ZPasteboardTest, AnotherClientsOfferIsReadHereAndCountsAsAChange) {
  pasteboard->clearContents();
  drainPosted();
  const int64_t before = pasteboard->changeCount();
  ZSmartPtr<ChangeCounter> counter(new ChangeCounter);
  pasteboard->changedList().add(newSelector(counter.get(), &ChangeCounter::changed));

  wztest::ClipboardOwner image(folder.path(), "image/png", binary());
  ASSERT_TRUE(image.started());
  ASSERT_TRUE(waitForType("image/png", before));
  // One copy, one change, however often GTK tells of it.
  ASSERT_EQ(wztest::readClipboard("image/png"), binary());
  EXPECT_EQ(pasteboard->changeCount(), before + 1);
  EXPECT_EQ(counter->told, 1);
  ZSmartPtr<ZData> data;
  ASSERT_EQ(pasteboard->dataForType(data, "image/png"), kZResultOK);
  EXPECT_EQ(bytesOf(data), binary());
  EXPECT_EQ(pasteboard->dataForType(data, "text/html"), kZResultNotFound);
  EXPECT_EQ(data.get(), nullptr);
  // An image is not text, whatever a conversion could make of it.
  ZSmartPtr<ZString> none;
  EXPECT_EQ(pasteboard->string(none), kZResultNotFound);

  wztest::ClipboardOwner text(folder.path(), "UTF8_STRING", "from elsewhere");
  ASSERT_TRUE(waitForType("text/plain;charset=utf-8", pasteboard->changeCount()));
  ZSmartPtr<ZString> string;
  ASSERT_EQ(pasteboard->string(string), kZResultOK);
  EXPECT_STREQ(string->UTF8String(), "from elsewhere");
  pasteboard->changedList().removeFromSelectorList(counter.get());
}

TEST_F(ZPasteboardTest, OwnerThatDoesNotAnswerTimesOutAndLaterReadsWork) {
  pasteboard->clearContents();
  const int64_t before = pasteboard->changeCount();
  wztest::ClipboardOwner owner(folder.path(), "text/html", "<p>late</p>");
  ASSERT_TRUE(waitForType("text/html", before));
  owner.pause();
  ZSmartPtr<ZData> data;
  EXPECT_EQ(pasteboard->dataForType(data, "text/html", 0.5), kZResultTimeout);
  EXPECT_EQ(data.get(), nullptr);
  owner.resume();
  ASSERT_EQ(pasteboard->dataForType(data, "text/html"), kZResultOK);
  EXPECT_EQ(bytesOf(data), "<p>late</p>");
}

}  // namespace

// fontconfig's caches, which GTK fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
