// The display manager on a private X server (Xvfb has RandR with one
// output): the configuration it reads, mode switches that last for the
// manager's life only, refused modes and the monitoring of changes made by
// another client.
#include "viewer/display/HVDisplayManagerMac.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "support/FunctionSelector.h"
#include "support/GtkWindowTesting.h"
#include "viewer/display/HVDisplayConfig.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

namespace {

// A second client of the server, as another program would change and read
// the screen's modes.
class RandRClient {
 public:
  // False when the server cannot be reached or has no output. In both cases output() stays 0,
  // which SetUp() checks.
  bool open(const std::string& name) {
    m_display = XOpenDisplay(name.c_str());
    if (!m_display) return false;
    m_root = DefaultRootWindow(m_display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, m_root);
    if (resources && resources->noutput > 0) m_output = resources->outputs[0];
    if (resources) XRRFreeScreenResources(resources);
    return m_output != 0;
  }
  ~RandRClient() {
    if (m_display) XCloseDisplay(m_display);
  }

  RROutput output() const { return m_output; }

  // A mode with timings for the refresh rate, offered by the output.
  RRMode addMode(const std::string& name, unsigned width, unsigned height, double hz,
                 bool interlaced = false) {
    // The totals add fixed blanking to the visible size, and the clock is worked back from the
    // wanted rate: 1280x720 at 60 Hz has 1440 dots by 750 lines, so 64,800,000. Interlaced it
    // counts 375 lines and gets 32,400,000, which the manager also reads as 60 Hz.
    XRRModeInfo info{};
    info.width = width;
    info.height = height;
    info.hTotal = width + 160;
    info.vTotal = height + 30;
    const double lines = interlaced ? info.vTotal / 2.0 : info.vTotal;
    info.dotClock = static_cast<unsigned long>(hz * info.hTotal * lines + 0.5);
    info.modeFlags = interlaced ? RR_Interlace : 0;
    // XRRModeInfo wants a writable name, and the copy has to live until XRRCreateMode() has sent
    // it.
    std::string copy = name;
    info.name = copy.data();
    info.nameLength = static_cast<unsigned>(copy.size());
    RRMode mode = XRRCreateMode(m_display, m_root, &info);
    XRRAddOutputMode(m_display, m_output, mode);
    // The manager reads the modes over another connection, so the server must have dealt with
    // these requests before the method returns.
    XSync(m_display, False);
    return mode;
  }

  // The output's current mode and the screen size, read afresh.
  RRMode currentMode() {
    // Needs an output that is switched on: the replies are used without a test for null.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, m_root);
    XRROutputInfo* output = XRRGetOutputInfo(m_display, resources, m_output);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_display, resources, output->crtc);
    RRMode mode = crtc->mode;
    XRRFreeCrtcInfo(crtc);
    XRRFreeOutputInfo(output);
    XRRFreeScreenResources(resources);
    return mode;
  }
  std::string screenSize() {
    // The size as the server has it now, not as this connection last heard.
    int count = 0;
    XRRScreenSize* sizes = XRRSizes(m_display, 0, &count);
    (void)sizes;
    XRRScreenConfiguration* config = XRRGetScreenInfo(m_display, m_root);
    XRRFreeScreenConfigInfo(config);
    XWindowAttributes attributes;
    // Asks the server, so it sees a size set over the manager's connection; the size Xlib keeps
    // for this connection could lag behind.
    XGetWindowAttributes(m_display, m_root, &attributes);
    return std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
  }

  // Sets only the CRTC and not the screen size, so the mode has to fit the present screen, as the
  // two smaller sizes do within 1920x1080.
  bool setMode(RRMode mode) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, m_root);
    XRROutputInfo* output = XRRGetOutputInfo(m_display, resources, m_output);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_display, resources, output->crtc);
    Status status = XRRSetCrtcConfig(m_display, resources, output->crtc, CurrentTime, crtc->x,
                                     crtc->y, mode, crtc->rotation, crtc->outputs, crtc->noutput);
    XSync(m_display, False);
    XRRFreeCrtcInfo(crtc);
    XRRFreeOutputInfo(output);
    XRRFreeScreenResources(resources);
    return status == RRSetConfigSuccess;
  }

 private:
  Display* m_display = nullptr;
  Window m_root = 0;
  RROutput m_output = 0;
};

// One client and one set of added modes serve the whole suite, since they live on the shared
// server. What the tests must keep between them is the full mode: each one starts from it and has
// to leave it in place.
class HVDisplayManagerMacTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A quiet return here leaves s_client null or without an output; SetUp() then skips or fails
    // each test with a message.
    if (!gtkwindowtest::startDisplay({.input = false})) return;
    s_client = new RandRClient;
    if (!s_client->open(gtkwindowtest::display())) return;
    // Read before any test can switch, as this is the mode that everything is later compared with
    // and put back to.
    s_full = s_client->currentMode();
    // Three modes share one size and differ in rate or interlacing, which gives the configuration
    // something to choose between; the fourth has a size of its own. Adding them does not switch
    // the output.
    s_modes["720p60"] = s_client->addMode("wz-1280x720-60", 1280, 720, 60);
    s_modes["720p50"] = s_client->addMode("wz-1280x720-50", 1280, 720, 50);
    s_modes["720i"] = s_client->addMode("wz-1280x720-60i", 1280, 720, 60, true);
    s_modes["xga"] = s_client->addMode("wz-1024x768-60", 1024, 768, 60);
  }
  static void TearDownTestSuite() {
    delete s_client;
    s_client = nullptr;
  }
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
    ASSERT_TRUE(s_client && s_client->output()) << "no RandR output on the test server";
    // Catches a mode left over from an earlier test, which would otherwise show up as a puzzling
    // failure later on.
    ASSERT_EQ(s_client->currentMode(), s_full);
  }
  // Puts the full mode back after a test that failed halfway or switched through the client. It
  // runs after a skipped test as well, when s_client may be null.
  void TearDown() override {
    if (s_client && s_client->currentMode() != s_full) s_client->setMode(s_full);
  }

  // Goes through the registry, so the tests also depend on the registration working. Each call
  // gives a new manager with a freshly read configuration.
  static ZSmartPtr<HVDisplayManager> manager() {
    ZSmartPtr<HVDisplayManager> m;
    HVDisplayManager::create(m);
    return m;
  }
  // The display returned is a bare pointer into the configuration, valid for as long as the caller
  // holds on to keep.
  static HVDisplayInfo* firstDisplay(HVDisplayManager* m, ZSmartPtr<HVDisplayConfig>& keep) {
    m->currentConfiguration(keep);
    return keep && keep->displays()->count() > 0
               ? zCast<HVDisplayInfo>(keep->displays()->objectAtIndexUnretained(0))
               : nullptr;
  }
  // The configuration's mode with that XRandR identifier.
  static ZSmartPtr<HVDisplayMode> offered(HVDisplayManager* m, RRMode id) {
    ZSmartPtr<HVDisplayConfig> config;
    HVDisplayInfo* display = firstDisplay(m, config);
    // Handed back as a counted pointer, because the configuration it was found in is let go on
    // return.
    return ZSmartPtr<HVDisplayMode>(display ? display->modeById(static_cast<uint32_t>(id))
                                            : nullptr);
  }

  static inline RandRClient* s_client = nullptr;
  static inline RRMode s_full = 0;
  static inline std::map<std::string, RRMode> s_modes;
};

TEST_F(HVDisplayManagerMacTest, DescribesTheScreenWithItsBestModes) {
  ZSmartPtr<HVDisplayManager> m = manager();
  ASSERT_TRUE(m);
  EXPECT_STREQ(m->className(), "HVDisplayManagerMac");
  ZSmartPtr<HVDisplayConfig> config;
  HVDisplayInfo* display = firstDisplay(m, config);
  ASSERT_TRUE(display);
  EXPECT_EQ(config->displays()->count(), 1u);
  EXPECT_EQ(display->displayId(), static_cast<uint32_t>(s_client->output()));
  EXPECT_EQ(config->mainDisplayId(), display->displayId());
  EXPECT_EQ(display->logicalRect().size.width, 1920);
  EXPECT_EQ(display->physicalRect().size.height, 1080);
  ASSERT_TRUE(display->currentMode());
  EXPECT_EQ(display->currentModeId(), static_cast<uint32_t>(s_full));
  // Xvfb's own mode has no timings.
  EXPECT_EQ(display->currentMode()->refreshRate(), 0);
  std::vector<uint32_t> ids;
  for (uint64_t i = 0; i < display->modes()->count(); ++i)
    ids.push_back(zCast<HVDisplayMode>(display->modes()->objectAtIndexUnretained(i))->modeId());
  // The 50 Hz and the interlaced 720-line modes give way to the 60 Hz one.
  const std::vector<uint32_t> expected = {static_cast<uint32_t>(s_full),
                                          static_cast<uint32_t>(s_modes["720p60"]),
                                          static_cast<uint32_t>(s_modes["xga"])};
  // Compares the order as well as the choice: the full mode first, then 720 lines, then 1024x768.
  EXPECT_EQ(ids, expected);
  ZSmartPtr<HVDisplayMode> hd = offered(m, s_modes["720p60"]);
  ASSERT_TRUE(hd);
  EXPECT_NEAR(hd->refreshRate(), 60, 0.01);
  EXPECT_EQ(hd->logicalWidth(), 1280);
  EXPECT_EQ(hd->scale(), 1.0);
  EXPECT_EQ(hd->depth(), 0u);
}

TEST_F(HVDisplayManagerMacTest, ASwitchLastsForTheManagersLifeOnly) {
  const uint32_t output = static_cast<uint32_t>(s_client->output());
  struct Case {
    const char* name;
    std::vector<const char*> switches;
    bool releaseOnAnotherThread;
  };
  // The second case switches twice, so a manager that remembered the latest mode would go back to
  // 1024x768 and fail. The third covers the hand-over of the destruction to the main thread.
  const Case cases[] = {
      {"one switch", {"720p60"}, false},
      {"the first switch's mode is the one restored", {"xga", "720p60"}, false},
      {"the last release on another thread", {"xga"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVDisplayManager> m = manager();
    for (const char* name : c.switches) {
      // Monitoring is off here, so this mode comes from the configuration read when the manager
      // was made, even after the first switch.
      ZSmartPtr<HVDisplayMode> mode = offered(m, s_modes[name]);
      ASSERT_TRUE(mode);
      EXPECT_EQ(m->applyMode(output, mode), 0);
      EXPECT_EQ(s_client->currentMode(), s_modes[name]);
      // With a single CRTC the fitted screen is exactly as large as the mode.
      EXPECT_EQ(s_client->screenSize(), std::to_string(mode->physicalWidth()) + "x" +
                                            std::to_string(mode->physicalHeight()));
    }
    ZLogCapture capture;
    if (c.releaseOnAnotherThread) {
      // The release on the other thread only posts the destruction, so this thread has to run its
      // loop before the log line can appear. The join makes sure that the release itself is over.
      std::thread([&m] { m = nullptr; }).join();
      EXPECT_TRUE(
          gtkwindowtest::spinUntil([&] { return capture.contains("~HVDisplayManagerMac"); }));
    } else {
      // On the main thread the destructor runs inside this assignment, so the line is there
      // without any spinning.
      m = nullptr;
      EXPECT_TRUE(capture.contains("~HVDisplayManagerMac"));
    }
    // The destructor logs after it has restored the modes, so once the line has been seen the full
    // mode must be back.
    EXPECT_EQ(s_client->currentMode(), s_full);
    EXPECT_EQ(s_client->screenSize(), "1920x1080");
  }
}

TEST_F(HVDisplayManagerMacTest, RestoreModesPutsBackTheFirstModeAndKeepsIt) {
  const uint32_t output = static_cast<uint32_t>(s_client->output());
  ZSmartPtr<HVDisplayManager> m = manager();
  ASSERT_EQ(m->applyMode(output, offered(m, s_modes["xga"])), 0);
  // Goes through applyMode() like any switch; the entry for the display already exists and is not
  // overwritten.
  EXPECT_EQ(m->restoreModes(), 0);
  EXPECT_EQ(s_client->currentMode(), s_full);
  // Still remembered: a later switch and destruction come back to it too.
  ASSERT_EQ(m->applyMode(output, offered(m, s_modes["720p60"])), 0);
  m = nullptr;
  EXPECT_EQ(s_client->currentMode(), s_full);
}

TEST_F(HVDisplayManagerMacTest, ModesTheDisplayDoesNotOfferAreRefused) {
  const uint32_t output = static_cast<uint32_t>(s_client->output());
  ZSmartPtr<HVDisplayManager> m = manager();
  ZSmartPtr<HVDisplayMode> hd = offered(m, s_modes["720p60"]);
  ASSERT_TRUE(hd);
  struct Case {
    const char* name;
    uint32_t display;
    ZSmartPtr<HVDisplayMode> mode;
  };
  // The first four cases ask for a mode that differs from the offered ones in size, rate, scale or
  // depth. The scale case keeps 1280x720 pixels but halves the logical size. The last pairs an
  // offered mode with an identifier that names no output: the X error is trapped and the request
  // ends in the same refusal.
  const Case cases[] = {
      {"a size no mode has", output, new HVDisplayMode(1, 800, 600, 800, 600, 60, 0, 1, false)},
      {"another refresh rate", output, new HVDisplayMode(2, 1280, 720, 1280, 720, 55, 0, 1, false)},
      {"another scale", output,
       new HVDisplayMode(3, 1280, 720, 640, 360, hd->refreshRate(), 0, 2, false)},
      {"a depth", output,
       new HVDisplayMode(4, 1280, 720, 1280, 720, hd->refreshRate(), 32, 1, false)},
      {"no such output", 0x7fff0001, hd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZLogCapture capture;
    EXPECT_EQ(m->applyMode(c.display, c.mode), -1);
    EXPECT_TRUE(capture.contains("mode is not supported by display."));
    EXPECT_EQ(s_client->currentMode(), s_full);
  }
  // A null mode is turned down before anything is logged, so there is no message to look for.
  EXPECT_EQ(m->applyMode(output, nullptr), -1);
  // An offered mode under another identifier is still that mode.
  ZSmartPtr<HVDisplayMode> renamed(new HVDisplayMode(
      0x1234, 1280, 720, 1280, 720, hd->refreshRate(), 0, 1, false));
  EXPECT_EQ(m->applyMode(output, renamed), 0);
  // The switch is left in place: the manager goes out of scope at the end of the test, before
  // TearDown(), and restores the full mode.
  EXPECT_EQ(s_client->currentMode(), s_modes["720p60"]);
}

TEST_F(HVDisplayManagerMacTest, MonitoringRebuildsOnceAfterABurstOfChanges) {
  ZSmartPtr<HVDisplayManager> m = manager();
  std::vector<uint32_t> seen;
  m->changeListeners().add(new wztest::FunctionSelector<HVDisplayManager*>(
      [&](HVDisplayManager* manager) {
        // Reads the configuration from inside the listener, which shows that the new one is
        // already in place when listeners are told.
        ZSmartPtr<HVDisplayConfig> config;
        HVDisplayInfo* display = firstDisplay(manager, config);
        seen.push_back(display ? display->currentModeId() : 0);
      }));
  {
    ZLogCapture capture;
    // The handler is connected by a posted call. Waiting for its log line matters, as a change
    // made earlier would go unnoticed.
    m->startMonitoring();
    ASSERT_TRUE(gtkwindowtest::spinUntil(
        [&] { return capture.contains("registered display reconfiguration callback"); }));
  }
  // Two switches in a row from another program: one rebuild, after both.
  ASSERT_TRUE(s_client->setMode(s_modes["720p60"]));
  // Follows the first switch well within the second that a check waits, so the first switch's
  // check finds the count above zero and does nothing.
  ASSERT_TRUE(s_client->setMode(s_modes["xga"]));
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return !seen.empty(); }));
  // A single entry with the later mode: one rebuild, made after both switches.
  EXPECT_EQ(seen, std::vector<uint32_t>{static_cast<uint32_t>(s_modes["xga"])});
  ZSmartPtr<HVDisplayConfig> config;
  HVDisplayInfo* display = firstDisplay(m, config);
  ASSERT_TRUE(display);
  EXPECT_EQ(display->logicalRect().size.width, 1024);

  m->stopMonitoring();
  // Disconnecting is posted too; running the loop here lets it happen before the next change.
  gtkwindowtest::spin();
  ASSERT_TRUE(s_client->setMode(s_full));
  // Nothing is told once monitoring has stopped; the next rebuild would
  // have come a second after the change.
  gtkwindowtest::spinUntil([] { return false; }, 1.5);
  // The 1.5 seconds of waiting outlast the one second delay, so a rebuild would have added a
  // second entry by now.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace

// fontconfig's caches live until exit (GTK on the test server). Weak: the
// other tests of this program may say the same.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by name and leaves out leaks whose stack matches the
  // pattern after "leak:".
  return "leak:libfontconfig.so\n";
}
