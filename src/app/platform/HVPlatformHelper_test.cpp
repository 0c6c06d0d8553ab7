/*
 * Runs the platform helper against a temporary home and judges it by what lands on disk, in the
 * captured log and in the list of opened addresses. A fixture test builds its helper through
 * makeHelper, which makes a new logger but keeps the settings store and folders, so a second
 * helper in the same test acts as the next start of the program. The constructor already starts
 * the log file and clears old logs, so settings, files and log captures that should affect or
 * observe this must be in place before makeHelper is called.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdarg>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/ZURL.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZUserDefaults.h"
#include "support/TestJanitor.h"

namespace {

// Wraps the out-parameter factory so that a string can be made inside a call's argument list; the
// temporary lives until that whole statement ends.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// A file that cannot be opened reads as "", so a check that some text is absent also passes when
// the file is gone.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream truncates the file and closes it at the end of the statement, so the text
// is on disk before the next line runs.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// logv takes a va_list, so this wrapper lets a test log at a level of its choice, such as 3, with
// ordinary arguments.
void logAt(ZLogger* logger, int32_t level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger->logv(level, tag, nullptr, format, args);
  va_end(args);
}

// A square PNG of one colour.
void writePNG(const std::string& path, int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, 1);
  cairo_paint(cr);
  // The context is finished with before the surface is written; the surface stays alive through
  // its own reference until it is destroyed below.
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
}

// True for a file or a folder alike; the tests use it for both.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A throw-away home with its XDG folders, its own settings store and its
// own logger, so that the helper touches nothing of the machine's.
class PlatformHelperTest : public ::testing::Test {
 protected:
  PlatformHelperTest() {
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults, m_home.at("config").c_str());
    m_settings = new ZAppSettingsApple(defaults);
    // Only "run" and "resources" are made here. "state" and "data" stay absent, which the
    // first-start test depends on and which other tests must make up for before writing there.
    mkdir(m_home.at("run").c_str(), 0700);
    mkdir(m_home.at("resources").c_str(), 0700);
  }

  // Where the helper is expected to put its logs: under the XDG_STATE_HOME value that setup()
  // hands out.
  std::string logsFolder() const { return m_home.at("state") + "/wendrow-client"; }
  std::string logFile() const { return logsFolder() + "/Wendrow Client.log"; }

  // The trailing slash matters: file names are appended directly, as in resources() +
  // "spinner.png".
  std::string resources() const { return m_home.at("resources") + "/"; }

  HVPlatformHelperMacOSX::Setup setup() {
    HVPlatformHelperMacOSX::Setup s;
    s.resourcesFolder = resources();
    // Captured by value below, so the lookup does not depend on this local once setup() has
    // returned.
    const std::string home = m_home.path();
    s.directories = new ZSystemDirectoriesApple([home](const char* name) -> const char* {
      // Shared by all lookups on a thread: a result stays valid only until the next name is asked
      // for.
      static thread_local std::string value;
      const std::string key = name;
      if (key == "HOME") value = home;
      else if (key == "XDG_STATE_HOME") value = home + "/state";
      else if (key == "XDG_DATA_HOME") value = home + "/data";
      else if (key == "XDG_RUNTIME_DIR") value = home + "/run";
      else return nullptr;
      return value.c_str();
    });
    s.settings = m_settings;
    // Replaces m_logger on each call, so lines logged through it go to the most recently built
    // helper's logger.
    ZLogger::create(m_logger);
    s.logger = m_logger;
    // Records the address instead of opening it and reports success. It captures the fixture, so a
    // helper must not outlive the test.
    s.launchURI = [this](const std::string& uri) {
      m_opened.push_back(uri);
      return true;
    };
    return s;
  }

  ZSmartPtr<HVPlatformHelperMacOSX> makeHelper() { return new HVPlatformHelperMacOSX(setup()); }

  // Reads the shared settings store rather than the helper, so the flag can be followed from one
  // start to the next.
  bool rotateFlag() { return m_settings->boolForKey(str("isUsingLogRotate")); }

  // Destroyed last because it is declared first: the settings and logger are released before the
  // folder object.
  wztest::TempFolder m_home{"wz-phelper-"};
  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<ZLogger> m_logger;
  std::vector<std::string> m_opened;
};

TEST_F(PlatformHelperTest, FirstStartKeepsTheRotateFlagOffAndTheNextStartClearsOnlyOurLogs) {
  {
    // The capture must exist before the helper, whose constructor writes the awaited line.
    ZLogCapture capture;
    ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
    // No folder yet: nothing to remove, so rotation is not yet marked on.
    EXPECT_TRUE(capture.contains("failed to enable log rotate."));
    EXPECT_FALSE(rotateFlag());
    ZSmartPtr<ZLoggerOutputStream> output;
    helper->fileLoggerOutput(output);
    ASSERT_TRUE(output);
    m_logger->logInfo("Test", nullptr, "first run line");
    // Pushes the line out to the file, which is read back below.
    output->flush();
  }
  // An assertion, because the later check that this line has disappeared would prove nothing if it
  // had never been written.
  ASSERT_NE(readFile(logFile()).find("first run line"), std::string::npos);
  writeFile(logFile() + ".1", "older\n");
  writeFile(logFile() + ".9", "oldest\n");
  // Files of other programs that share the folder stay.
  writeFile(logsFolder() + "/other-program.log", "theirs\n");
  // Begins with the full log name but does not end in a number, so a clean-up that matched by
  // prefix alone would wrongly take it.
  writeFile(logsFolder() + "/Wendrow Client.log.bak", "kept\n");

  {
    ZLogCapture capture;
    ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
    EXPECT_TRUE(capture.contains("removed old logs, enabled log rotate."));
    EXPECT_TRUE(rotateFlag());
  }
  // Holds whether the second start removed the log or began a fresh one, since a missing file
  // reads as "".
  EXPECT_EQ(readFile(logFile()).find("first run line"), std::string::npos);
  EXPECT_FALSE(exists(logFile() + ".1"));
  EXPECT_FALSE(exists(logFile() + ".9"));
  EXPECT_EQ(readFile(logsFolder() + "/other-program.log"), "theirs\n");
  EXPECT_EQ(readFile(logsFolder() + "/Wendrow Client.log.bak"), "kept\n");

  {
    ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
    ZSmartPtr<ZLoggerOutputStream> output;
    helper->fileLoggerOutput(output);
    m_logger->logInfo("Test", nullptr, "third run line");
    output->flush();
  }
  // The flag is on: the third start removes nothing.
  writeFile(logFile() + ".1", "rotated\n");
  {
    // Both the line logged by the previous helper and the ".1" file must survive this start, so an
    // existing log may be neither removed nor truncated here.
    ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  }
  EXPECT_NE(readFile(logFile()).find("third run line"), std::string::npos);
  EXPECT_TRUE(exists(logFile() + ".1"));
}

TEST_F(PlatformHelperTest, AFileInPlaceOfTheLogsFolderGivesNoLogFileAndIsNotRetried) {
  // The fixture leaves "state" out, and writeFile cannot create a parent folder.
  mkdir(m_home.at("state").c_str(), 0700);
  writeFile(logsFolder(), "not a folder");
  ZLogCapture capture;
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  EXPECT_TRUE(capture.contains("logs dir is file."));
  EXPECT_TRUE(capture.contains("no logs dir."));
  ZSmartPtr<ZLoggerOutputStream> output;
  helper->fileLoggerOutput(output);
  EXPECT_FALSE(output);

  // The folder is there now, but the open is never tried again.
  unlink(logsFolder().c_str());
  mkdir(logsFolder().c_str(), 0700);
  // A capture of its own, so the messages from the constructor do not count. It has to stay empty:
  // startLogFile must return without even logging a new failure.
  ZLogCapture again;
  helper->startLogFile();
  EXPECT_TRUE(again.lines().empty());
  helper->fileLoggerOutput(output);
  EXPECT_FALSE(output);
  // The folder is usable by now, so a file here would mean that the open had been tried again.
  EXPECT_FALSE(exists(logFile()));
}

TEST_F(PlatformHelperTest, ASecondStartDoesNothing) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  ZSmartPtr<ZLoggerOutputStream> first, second;
  helper->fileLoggerOutput(first);
  ASSERT_TRUE(first);
  // Starts after the constructor's own start of the log file, so it sees only the second one.
  ZLogCapture capture;
  helper->startLogFile();
  helper->fileLoggerOutput(second);
  // Compares addresses: the second start must leave the same stream object in place, not an equal
  // new one.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_TRUE(capture.lines().empty());
}

// The level and the fields of the log file follow "verboseLogs".
TEST_F(PlatformHelperTest, VerboseLogsWriteEveryFieldAtLevelThree) {
  struct Case {
    bool verbose;
    int32_t level;
    bool debugLineWritten;
    bool tagShown;
  } cases[] = {{false, 2, false, false}, {true, 3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbose);
    // Without this, lines from the non-verbose round would still be in the file for the verbose
    // one. In the first round there is nothing to remove and the failure is ignored.
    unlink(logFile().c_str());
    // Set before the helper is built, because its constructor starts the log file.
    m_settings->setBoolForKey(c.verbose, str("verboseLogs"));
    ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
    ZSmartPtr<ZLoggerOutputStream> output;
    helper->fileLoggerOutput(output);
    ASSERT_TRUE(output);
    EXPECT_EQ(int32_t(output->level), c.level);
    EXPECT_TRUE(output->showDate);
    EXPECT_TRUE(output->showTime);
    m_logger->logInfo("SomeTag", nullptr, "an information line");
    // A line passes when its level does not exceed that of the output: this one is dropped at 2
    // and written at 3, while the information line appears in both rounds.
    logAt(m_logger, 3, "SomeTag", "a debug line");
    output->flush();
    const std::string text = readFile(logFile());
    EXPECT_NE(text.find("an information line"), std::string::npos) << text;
    EXPECT_EQ(text.find("a debug line") != std::string::npos, c.debugLineWritten) << text;
    // Neither message contains "SomeTag", so finding it in the text means that the tag field was
    // written.
    EXPECT_EQ(text.find("SomeTag") != std::string::npos, c.tagShown) << text;
  }
}

TEST_F(PlatformHelperTest, TheFileLoggerLevelCanBeSwitched) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  ZSmartPtr<ZLoggerOutputStream> output;
  helper->fileLoggerOutput(output);
  ASSERT_TRUE(output);
  // Works on the stream already handed out: the same output object shows the new level without
  // being fetched again.
  helper->setFileLoggerLevel(3);
  EXPECT_EQ(int32_t(output->level), 3);
  EXPECT_TRUE(output->showThread && output->showTag && output->showObject);
  helper->setFileLoggerLevel(2);
  EXPECT_EQ(int32_t(output->level), 2);
  // With "||" inside EXPECT_FALSE all three fields must be off, just as "&&" above requires all
  // three to be on.
  EXPECT_FALSE(output->showThread || output->showTag || output->showObject);
}

TEST_F(PlatformHelperTest, ModifierDisplayNamesAndUnknownNamesUnchanged) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  struct Case {
    const char* name;
    const char* display;
    const char* symbol;
  } cases[] = {{"modifier_shift", "Shift", "\u21E7 Shift"}, {"modifier_alt", "Alt", "\u2325 Alt"},
               {"modifier_ctrl", "Ctrl", "\u2303 Ctrl"},    {"modifier_cmd", "Cmd", "\u2318 Cmd"},
               {"modifier_win", "Win", "modifier_win"},     {"None", "None", "None"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZString> name = str(c.name), display, symbol;
    helper->modifierDisplayName(display, name);
    helper->modifierSymbolName(symbol, name);
    EXPECT_STREQ(display->UTF8String(), c.display);
    EXPECT_STREQ(symbol->UTF8String(), c.symbol);
  }
  ZSmartPtr<ZString> none = str("None"), same;
  helper->modifierDisplayName(same, none);
  // An unknown name comes back as the very same object, not as a copy with equal text.
  EXPECT_EQ(same.get(), none.get());
}

TEST_F(PlatformHelperTest, ShortcutsReadShiftCtrlAltCmdWinThenTheKey) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  // The order of the output is fixed, whatever the bits. With words the parts are joined by
  // blanks; without them they run together, and Win, having no sign, becomes "W". A letter key is
  // shown in upper case, and the keysym 0xFF0D, the Return key, reads "Enter".
  struct Case {
    uint32_t modifiers;
    uint32_t keysym;
    bool words;
    const char* text;
  } cases[] = {
      {1 | 2 | 4 | 8 | 16, 'a', true, "Shift Ctrl Alt Cmd Win A"},
      {1 | 2 | 4 | 8 | 16, 'a', false, "\u21E7\u2303\u2325\u2318WA"},
      {0, 'a', true, "A"},
      {2 | 8, 0xFF0D, false, "\u2325\u2318Enter"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZString> text;
    helper->shortcutDescription(text, c.modifiers, c.keysym, c.words);
    EXPECT_STREQ(text->UTF8String(), c.text);
  }
}

TEST_F(PlatformHelperTest, VersionsAndNames) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  ZSmartPtr<ZString> full, shortVersion, build, name, os;
  helper->fullVersion(full);
  helper->shortVersion(shortVersion);
  helper->buildNumber(build);
  // The full version is put together from the other two: "1.2" and "34" would give "1.2 (34)".
  EXPECT_EQ(std::string(full->UTF8String()),
            std::string(shortVersion->UTF8String()) + " (" + build->UTF8String() + ")");
  helper->applicationName(name);
  EXPECT_STREQ(name->UTF8String(), "Wendrow Client");
  helper->osVersionString(os);
  // Only the prefix is checked, since the rest depends on the machine running the test.
  EXPECT_EQ(std::string(os->UTF8String()).rfind("OSX_", 0), 0u);
  EXPECT_EQ(helper->processIdentifier(), int32_t(getpid()));
}

// Closing the console-launch dialog ends the program through this call: it
// runs the default application's quit action, the normal quit sequence.
TEST_F(PlatformHelperTest, TerminateApplicationRunsTheQuitAction) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  // Without an application nothing happens.
  helper->terminateApplication();
  // G_APPLICATION_NON_UNIQUE keeps registration from looking for another instance under this name.
  GApplication* app = g_application_new("org.wendrow.test.phelper", G_APPLICATION_NON_UNIQUE);
  int quits = 0;
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  // The "+" turns the captureless lambda into a plain function pointer, which G_CALLBACK can cast.
  // The last argument arrives as the address of the counter.
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &quits);
  g_application_set_default(app);
  // Actions of an application run only once it is registered.
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  // No quit action yet: nothing to run.
  helper->terminateApplication();
  EXPECT_EQ(quits, 0);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  helper->terminateApplication();
  EXPECT_EQ(quits, 1);
  // The default is process-wide, so it is cleared for the tests that follow before the application
  // is released.
  g_application_set_default(nullptr);
  // The application's action map holds its own reference; this gives up the one from
  // g_simple_action_new.
  g_object_unref(quit);
  g_object_unref(app);
}

TEST_F(PlatformHelperTest, TheDataFolderKeepsTheOlderEditionsFolderWhileOnlyItExists) {
  const std::string support = m_home.at("data") + "/wendrow-client";
  {
    ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
    // Made after the helper, so the older folder has to be found when it is asked for, not when
    // the helper is built.
    mkdir(m_home.at("data").c_str(), 0700);
    mkdir(support.c_str(), 0700);
    mkdir((support + "/Halvane Corvel").c_str(), 0700);
    ZSmartPtr<ZURL> folder;
    helper->applicationDataFolder(folder);
    ASSERT_TRUE(folder);
    ZSmartPtr<ZString> path;
    folder->path(path);
    EXPECT_EQ(std::string(path->UTF8String()), support + "/Halvane Corvel");
    // Choosing the older folder must not create the new one as a side effect, or both would exist
    // from then on.
    EXPECT_FALSE(exists(support + "/Tessory Wendrow"));
  }
  // rmdir removes only an empty folder, so this also relies on the lookup having put nothing
  // inside.
  rmdir((support + "/Halvane Corvel").c_str());
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  ZSmartPtr<ZURL> folder;
  helper->applicationDataFolder(folder);
  ASSERT_TRUE(folder);
  ZSmartPtr<ZString> path;
  folder->path(path);
  EXPECT_EQ(std::string(path->UTF8String()), support + "/Tessory Wendrow");
  // Here the lookup itself creates the folder, since neither edition's folder existed.
  EXPECT_TRUE(exists(support + "/Tessory Wendrow"));
}

// A search text with blanks, "&" or "#" still makes one valid address.
TEST_F(PlatformHelperTest, HelpSearchTextIsPercentEncoded) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  // Without a search text the plain help address is opened, with no "?search=" at the end.
  helper->openHelp(nullptr);
  helper->openHelp(str("key map & shortcuts#1"));
  ASSERT_EQ(m_opened.size(), 2u);
  EXPECT_EQ(m_opened[0], HVPlatformHelperMacOSX::kHelpPages);
  // Blanks become %20, "&" becomes %26 and "#" becomes %23. Left as they are, "&" would end the
  // search parameter and "#" would start the fragment.
  EXPECT_EQ(m_opened[1], std::string(HVPlatformHelperMacOSX::kHelpPages) +
                             "?search=key%20map%20%26%20shortcuts%231");
}

TEST_F(PlatformHelperTest, OpenURLRefusesNullAndTextsThatAreNoURL) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  ZLogCapture capture;
  helper->openURL(nullptr, false);
  EXPECT_TRUE(capture.contains("no URL."));
  // The blank makes this no valid URL. It is refused, not encoded as a help search text would be.
  helper->openURL(str("https://example.com/a page"), false);
  EXPECT_TRUE(m_opened.empty());
  helper->openURL(str("https://example.com/page"), false);
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.com/page"});
}

TEST_F(PlatformHelperTest, ADelayedOpenHappensAfterTheCurrentEvent) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  helper->openURL(str("https://example.com/later"), true);
  EXPECT_TRUE(m_opened.empty());
  // Each pass is non-blocking and their number is limited, so an open that never comes fails the
  // test instead of hanging it.
  for (int i = 0; i < 100 && m_opened.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.com/later"});
}

TEST_F(PlatformHelperTest, TheClipboardFilesFolderGoesWithTheHelper) {
  std::string folder;
  {
    ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
    folder = helper->clipboardFilesFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(exists(folder));
    // The folder is left with a file in it, so the helper has to remove its contents too, not just
    // an empty folder.
    writeFile(folder + "/pasted.txt", "x");
  }
  EXPECT_FALSE(exists(folder));
}

TEST_F(PlatformHelperTest, RevealingAMissingFileFails) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  // The folder argument does exist, so the failure can only come from the missing file.
  EXPECT_EQ(int32_t(helper->revealFile(str(m_home.at("absent").c_str()), str(m_home.path().c_str()))),
            -1);
}

TEST_F(PlatformHelperTest, ImagesLoadInNormalAndDoubleResolution) {
  // The double-resolution file may end in "_2x" or "@2x". It is twice as wide as the normal one,
  // so the width of a returned picture tells which form was chosen. "scroller" has no double form.
  writePNG(resources() + "spinner.png", 16);
  writePNG(resources() + "spinner_2x.png", 32);
  writePNG(resources() + "shadow.png", 8);
  writePNG(resources() + "shadow@2x.png", 16);
  writePNG(resources() + "scroller.png", 8);
  writeFile(resources() + "broken.png", "no picture");
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  ZSmartPtr<ZBitmap> picture;

  EXPECT_EQ(int32_t(helper->loadImage(str("spinner"))), 0);
  EXPECT_EQ(int32_t(helper->loadImage(str("shadow"))), 0);
  // No set chosen yet.
  helper->image(picture, str("spinner"));
  EXPECT_FALSE(picture);

  {
    ZLogCapture capture;
    // Returns -1 because the double form is missing, yet the normal form is kept and can be
    // fetched at scale 0 below.
    EXPECT_EQ(int32_t(helper->loadImage(str("scroller"))), -1);
    EXPECT_TRUE(capture.contains("HIDPI image loading error: scroller_2x.png."));
    EXPECT_EQ(int32_t(helper->loadImage(str("absent"))), -1);
    EXPECT_TRUE(capture.contains("normal image loading error: absent.png."));
    EXPECT_EQ(int32_t(helper->loadImage(str("broken"))), -1);
    EXPECT_TRUE(capture.contains("loadImage(broken.png) failed in decodeImage()."));
  }

  // Scale 0 selects the normal forms and 1 the double ones; until one is set, image() yields null
  // even for pictures that have loaded.
  helper->setImageScale(0);
  for (const char* name : {"spinner", "shadow", "scroller"}) {
    helper->image(picture, str(name));
    ASSERT_TRUE(picture) << name;
  }
  helper->image(picture, str("spinner"));
  EXPECT_EQ(picture->size().width, 16);
  helper->setImageScale(1);
  helper->image(picture, str("spinner"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size().width, 32);
  helper->image(picture, str("shadow"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size().width, 16);
  // Only the normal form of "scroller" loaded.
  helper->image(picture, str("scroller"));
  // The picture still held "shadow" before this call, so image() must clear it, and it does not
  // fall back to the normal form.
  EXPECT_FALSE(picture);
}

TEST(PlatformHelperDesktopFile, NamesTheSchemesAndQuotesTheExecutable) {
  const std::string text = HVPlatformHelperMacOSX::desktopFileText("/opt/my apps/wendrow-client");
  // The quotes enclose only the path, blank included; %u stays outside them so that it is still
  // read as the place for the URL.
  EXPECT_NE(text.find("Exec=\"/opt/my apps/wendrow-client\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/vnc;x-scheme-handler/rdp;"), std::string::npos);
  EXPECT_NE(HVPlatformHelperMacOSX::desktopFileText("/bin/w", "/icons/w.png").find("Icon=/icons/w.png\n"),
            std::string::npos);
  const std::string odd = HVPlatformHelperMacOSX::desktopFileText("/opt/a\"b$c%d\\e");
  EXPECT_NE(odd.find("Exec=\"/opt/a\\\\\"b\\\\$c%%d\\\\\\\\e\" %u\n"), std::string::npos) << odd;
}

TEST_F(PlatformHelperTest, TheDesktopFileIsWrittenWhenMissingOrDifferent) {
  ZSmartPtr<HVPlatformHelperMacOSX> helper = makeHelper();
  const std::string folder = m_home.at("data") + "/applications";
  const std::string path = folder + "/com.halvane.WendrowClient.desktop";
  // The test creates neither the data folder nor "applications" in it; if they were still missing
  // after this call, the file would read back as "".
  EXPECT_EQ(int32_t(helper->installDesktopFile(folder, "/usr/bin/wendrow-client")), 0);
  // The test's resources folder holds no icon.
  EXPECT_EQ(readFile(path), HVPlatformHelperMacOSX::desktopFileText("/usr/bin/wendrow-client"));
  EXPECT_EQ(readFile(path).find("Icon="), std::string::npos);
  // Another executable path makes the existing file differ, so it must be replaced.
  EXPECT_EQ(int32_t(helper->installDesktopFile(folder, "/opt/wendrow-client")), 0);
  EXPECT_EQ(readFile(path), HVPlatformHelperMacOSX::desktopFileText("/opt/wendrow-client"));
}

}  // namespace
