// The program against the fake HVP agent (written apart), as a person runs
// it: hvp://HOST:PORT logs in, opens a window and shows the agent's
// picture pixel for pixel at 100 %.
#include <string>
#include <vector>

#include "app/SessionPeerTesting_test.h"
#include "media/core/ZMediaType.h"
#include "support/hvp/FakeHVPAgent.h"
#include "support/hvp/FakeHVPMessages.h"
#include "support/tilecodecs/ZVSTestEncoder.h"

namespace {

using programtest::Exit;
using programtest::readFile;
using sessiontest::SessionPeerTest;
namespace fake = wztest::hvp;

class HVPSessionWindowTest : public SessionPeerTest {
 protected:
  // The session window: named after the computer and its protocol, as
  // "127.0.0.1 (...)".
  std::vector<unsigned long> hvpWindows() {
    std::vector<unsigned long> out;
    for (const wztest::XDisplayClient::WindowInfo& w : m_screen.viewableWindows())
      if (w.name.rfind("127.0.0.1 (", 0) == 0 && w.name.ends_with(")")) out.push_back(w.id);
    return out;
  }
};

TEST_F(HVPSessionWindowTest, TheWindowShowsTheAgentsPicture) {
  const int32_t width = 480, height = 300;
  // Kept until the comparison below, because its expected() gives the reference picture. The
  // decoded result is held against that and not against the source picture.
  ZVSTestEncoder encoder(width, height);
  ZVSEncodeOptions coding;
  coding.cacheReferences = false;
  const ZVSTestPacket packet = encoder.encode(makeDesktopLikePicture(width, height, 7), coding);
  ASSERT_TRUE(packet.ok) << packet.error;
  fake::AgentOptions options;
  // No login asked of the user: the agent takes "no authentication".
  options.authTypes = {0};
  options.user = "";
  options.password = "";
  // The display, the media type and the reference picture all carry the same 480x300 as the
  // encoder, so a change of size has to reach each of them.
  options.sends["VIDEO"] = {
      fake::agent::videoServerInfo(1, {}),
      fake::agent::videoDisplayInfo(1, {{1, 0, 0, width, height, 0, {}}}, false),
      fake::agent::videoMediaType(
          fake::mediaTypeRecord(2, kZMediaFormatZVS, {{1, width}, {2, height}})),
      fake::agent::videoFrameData(1, fake::sampleRecord(8, 0.1, packet.bytes), false,
                                  std::nullopt)};
  fake::FakeHVPAgent agent(options);
  ASSERT_TRUE(agent.start());
  wztest::XvncPicture served;
  served.width = width;
  served.height = height;
  served.rgba = encoder.expected().toBytes(TilePixelOrder::kRGBA);

  // The agent is started first because the URL needs its port.
  const pid_t pid = start({"hvp://127.0.0.1:" + std::to_string(agent.port())}, "session.out");
  std::vector<unsigned long> windows;
  // The condition stores each list it reads, so once the wait succeeds windows[0] exists.
  ASSERT_TRUE(wztest::waitUntil([&] { return !(windows = hvpWindows()).empty(); }, 60, 0.1))
      << log() << "\n" << fake::describe(agent);
  m_serverWidth = width;
  ASSERT_TRUE(oneToOne(windows[0])) << log();
  // A pointer over the session could put a cursor into the compared pixels.
  pointerAway();
  wztest::XvncPicture shown;
  int64_t wrong = -1;
  // Polled, as the window can be up before the frame is drawn; wrong keeps the last count for the
  // failure message.
  const bool same = wztest::waitUntil(
      [&] { return (wrong = wrongPixels(windows[0], served, shown)) == 0; }, 20, 0.1);
  // Written before the assertion, which leaves the test on failure and points to these files.
  sessiontest::writePNG("/tmp/wz-session-hvp-window.png", shown);
  sessiontest::writePNG("/tmp/wz-session-hvp-agent.png", served);
  ASSERT_TRUE(same) << wrong << " pixels differ; see /tmp/wz-session-hvp-*.png\n" << log();

  askToClose(windows[0]);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended) << log();
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
  // Checked after the program has exited, when its end of the connection is closed.
  EXPECT_TRUE(agent.waitForFinishedConnections(1)) << fake::describe(agent);
}

}  // namespace
