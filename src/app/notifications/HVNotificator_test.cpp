// The in-app notifier against a scripted HTTPS web site on 127.0.0.1 (a
// certificate from a test authority the system trust takes for the test),
// with the message window on a private X server.
#include "app/notifications/HVNotificator.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/notifications/HVNotificatorWindowController.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/HTTPServerTesting_test.h"
#include "net/SSLTestPKI_test.h"
#include "support/GtkWindowTesting.h"

namespace {

using gtkwindowtest::spinUntil;

// The windows' native handles as GTK's widgets.
GtkWidget* widget(void* native) { return static_cast<GtkWidget*>(native); }
bool shown(void* native) { return gtkwindowtest::onScreen(widget(native)); }

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text.c_str());
  return out;
}

// The value of a form field in a multipart request, or "<none>".
std::string field(const std::string& request, const std::string& name) {
  // The quotes are part of the key, so looking for "id" does not stop at "cid" or "appid".
  const std::string key = "name=\"" + name + "\"";
  const size_t at = request.find(key);
  if (at == std::string::npos) return "<none>";
  // The value lies between the blank line that ends the part's headers and the line break before
  // the next boundary. For "cid-1" the end is nine characters after the start, and 9 - 4 leaves
  // the five of the value.
  const size_t start = request.find("\r\n\r\n", at);
  const size_t end = request.find("\r\n--", start);
  return start == std::string::npos ? "<none>" : request.substr(start + 4, end - start - 4);
}

// Takes what stands between the first two spaces of the request line, query included: "POST
// /notifications-v1/check HTTP/1.1" gives "/notifications-v1/check".
std::string pathOf(const std::string& request) {
  const size_t space = request.find(' ');
  return request.substr(space + 1, request.find(' ', space + 1) - space - 1);
}

// Has one link for each special host, plus a heading and bold text. The label text and the title
// expected in AMessageIsShownAndItsActionMarked follow from this page, so they change together.
const char kPage[] =
    "<html><head><title>News for you</title></head><body><h2>Wendrow Client 3</h2>"
    "<p>Sessions open <b>twice</b> as fast.</p>"
    "<p><a href=\"https://redirect/?url=https%3A%2F%2Fexample.org%2Fnews\">Read more</a></p>"
    "<p><a href=\"hvn://action/?action=later\">Later</a></p></body></html>";

// The product's web site: answers check, get and mark as the test says,
// and keeps every request.
class FakeSite {
 public:
  // The certificate names the loopback address because url() connects by address. The authority is
  // added to the system trust before the server starts, so the first request already finds it.
  FakeSite() {
    ssltest::X509Ptr leaf =
        m_ca.issue(ssltest::serverSpec("127.0.0.1", {"localhost"}, {"127.0.0.1"}));
    m_anchors = std::make_unique<ssltest::SystemAnchors>(std::vector<X509*>{m_ca.root.get()});
    m_server = std::make_unique<httptest::ScriptedHTTPServer>(
        [this](const std::string& request, int, int) { return answer(request); },
        m_ca.chainPEM(leaf.get()), ssltest::pemOf(ssltest::serverKey()));
  }
  // The server's threads read the answers: it stops first.
  ~FakeSite() { m_server.reset(); }
  // The port is read from the running server, so the address is known only after construction.
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_server->port()); }

  // The check's answer (status and text), the page's status and body.
  void setCheck(int status, const std::string& text) {
    // The server's threads read these values in answer(), hence the lock in both setters.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkStatus = status;
    m_checkText = text;
  }
  void setPage(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageStatus = status;
    m_page = body;
  }
  void stallChecks() { m_stall = true; }
  // Requests to the path so far.
  std::vector<std::string> requests(const std::string& path) {
    std::vector<std::string> out;
    // Matches the start of the path only, so "/notifications-v1/get?" finds every page request
    // whatever its query.
    for (const std::string& r : m_server->requests())
      if (pathOf(r).rfind(path, 0) == 0) out.push_back(r);
    return out;
  }

 private:
  httptest::Answer answer(const std::string& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string path = pathOf(request);
    auto text = [](int status, const std::string& body, const char* type) {
      return httptest::Answer{httptest::response(std::to_string(status) + (status == 200 ? " OK" : " Nope"),
                                                 std::string("Content-Type: ") + type + "\r\n", body)};
    };
    // Check and mark are matched whole because their fields travel in the body; the page request
    // carries a query and is matched by its start. Any other path gets 404, so a wrong endpoint
    // shows up as a bad status.
    if (path == "/notifications-v1/check") {
      if (m_stall) return httptest::Answer{"", false, true};
      return text(m_checkStatus, m_checkText, "text/plain");
    }
    if (path.rfind("/notifications-v1/get?", 0) == 0) return text(m_pageStatus, m_page, "text/html");
    if (path == "/notifications-v1/mark") return text(200, "OK", "text/plain");
    return text(404, "", "text/plain");
  }

  // Members are destroyed in reverse order, so the authority outlives the anchors, which were
  // given a plain pointer to its root certificate.
  ssltest::Authority m_ca;
  std::unique_ptr<ssltest::SystemAnchors> m_anchors;
  std::unique_ptr<httptest::ScriptedHTTPServer> m_server;
  std::mutex m_mutex;
  int m_checkStatus = 200;
  // The default message is m17 at 480 by 320. markedAction expects that id, so a test that changes
  // this text and then reads a mark has to keep it.
  std::string m_checkText = "OK::GET m17,480,320";
  int m_pageStatus = 200;
  std::string m_page = kPage;
  // Atomic because stallChecks sets it without taking the lock.
  std::atomic<bool> m_stall{false};
};

class HVNotificatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running without a display.
    if (!gtkwindowtest::startDisplay()) GTEST_SKIP() << "no X server (Xvfb) or xdotool for the windows";
  }

  // Makes a separate notifier instead of using the registry's singleton, so each one starts with
  // its gate open. The opener records addresses instead of starting a browser.
  ZSmartPtr<HVNotificator> makeNotificator() {
    ZSmartPtr<HVNotificator> notificator = new HVNotificator;
    notificator->setSiteURL(m_site.url());
    notificator->setIdentity({"cid-1", "com.halvane.WendrowClient", "2.0.0", "41", "de"});
    notificator->setURLOpener([this](const std::string& url) { m_opened.push_back(url); });
    return notificator;
  }
  // The check runs to its answer (the request stays held).
  void checkAnswered(HVNotificator* notificator, ZLogCapture& log) {
    notificator->check();
    ASSERT_TRUE(spinUntil([&] {
      // checkCompleted writes this line first and does the rest in the same main-thread call, so
      // once the wait sees it the window has been created too. markCompleted logs the same prefix,
      // so the capture must be fresh for each check.
      for (const std::string& line : log.lines())
        if (line.rfind("server response result:", 0) == 0) return true;
      return false;
    }, 20));
  }
  // Null before a message arrives and again once its mark is answered, so tests ask for it anew
  // after each exchange.
  HVNotificatorWindowController* controller(HVNotificator* notificator) {
    return notificator->windowBridge() ? notificator->windowBridge()->controller() : nullptr;
  }
  // Waits until a mark went out and came back; its fields.
  std::string markedAction(HVNotificator* notificator) {
    EXPECT_TRUE(spinUntil([&] { return !notificator->request() && !notificator->marked(); }, 20));
    const std::vector<std::string> marks = m_site.requests("/notifications-v1/mark");
    if (marks.empty()) return "<no mark>";
    EXPECT_EQ(field(marks.back(), "msgid"), "m17");
    EXPECT_EQ(field(marks.back(), "cid"), "cid-1");
    return field(marks.back(), "action");
  }

  FakeSite m_site;
  std::vector<std::string> m_opened;
};

// Covers each way an answer can be refused and the three ways a size is settled: kept, replaced by
// the default and cut to the maximum. An unknown command such as "PUT" is ignored without an error
// line, so its last line is the logged response.
TEST_F(HVNotificatorTest, CheckAnswersAreReadStrictly) {
  struct Case {
    int status;
    std::string text;
    std::string logged;  // the last line of the check
    int width, height;   // of the window; 0: none
  } cases[] = {
      {200, "OK::GET m17,480,320", "command: get message: m17,480,320.", 480, 320},
      {200, "OK::GET m17,100,100", "command: get message: m17,100,100.", 600, 400},
      {200, "OK::GET m17,5000,5000", "command: get message: m17,5000,5000.", 800, 600},
      {200, "OK::GET m17,480", "invalid server response: bad args.", 0, 0},
      {200, "OK::GET m17::x", "invalid server response: bad response statements.", 0, 0},
      {200, "OK GET m17,480,320", "invalid server response: bad response statements.", 0, 0},
      {200, "OK::", "invalid server response: bad command.", 0, 0},
      {200, "OK::PUT x", "server response: OK::PUT x.", 0, 0},
      {500, "OK::GET m17,480,320", "invalid server response: bad http status.", 0, 0},
      {200, "", "invalid server response: bad response string.", 0, 0},
  };
  for (const Case& c : cases) {
    m_site.setCheck(c.status, c.text);
    // A new notifier for each case, since the one before may still hold its request and would turn
    // the check away.
    ZSmartPtr<HVNotificator> notificator = makeNotificator();
    ZLogCapture log;
    checkAnswered(notificator, log);
    ASSERT_TRUE(spinUntil([&] { return log.contains(c.logged); })) << c.text;
    // The request stays held: no second check in this process.
    EXPECT_TRUE(notificator->request()) << c.text;
    HVNotificatorWindowController* window = controller(notificator);
    EXPECT_EQ(window != nullptr, c.width > 0) << c.text;
    if (!window) continue;
    ASSERT_TRUE(spinUntil([&] { return shown(window->nativeWindow()); }, 20)) << c.text;
    int width = 0, height = 0;
    // Reads the size the controller asked for, not one a window manager may have given.
    gtk_window_get_default_size(GTK_WINDOW(window->nativeWindow()), &width, &height);
    EXPECT_EQ(width, c.width) << c.text;
    EXPECT_EQ(height, c.height) << c.text;
    // Raises the same close request as the close button, so the mark must say "close".
    gtk_window_close(GTK_WINDOW(window->nativeWindow()));
    EXPECT_EQ(markedAction(notificator), "close") << c.text;
  }
  // The site outlives the loop and keeps every request, so the first check can be examined
  // afterwards.
  const std::vector<std::string> checks = m_site.requests("/notifications-v1/check");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks[0].rfind("POST ", 0), 0u);
  EXPECT_EQ(field(checks[0], "cid"), "cid-1");
  EXPECT_EQ(field(checks[0], "appid"), "com.halvane.WendrowClient");
  EXPECT_EQ(field(checks[0], "ver"), "2.0.0");
  EXPECT_EQ(field(checks[0], "build"), "41");
  EXPECT_EQ(field(checks[0], "lang"), "de");
}

// The whole exchange: the message shows with its page's title, a redirect
// link opens only https addresses in the browser, the page's action closes
// the window with one mark, and the next check may run.
TEST_F(HVNotificatorTest, AMessageIsShownAndItsActionMarked) {
  ZSmartPtr<HVNotificator> notificator = makeNotificator();
  ZLogCapture log;
  checkAnswered(notificator, log);
  HVNotificatorWindowController* window = controller(notificator);
  ASSERT_TRUE(window);
  ASSERT_TRUE(spinUntil([&] { return shown(window->nativeWindow()); }, 20));
  // The page's own title has replaced the one passed in the parameters.
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window->nativeWindow())), std::string("News for you"));
  EXPECT_EQ(gtkwindowtest::labelOf(static_cast<GtkWidget*>(window->pageView())),
            "Wendrow Client 3\n\nSessions open twice as fast.\n\nRead more\n\nLater");
  // Every link of the page is one to follow; the policy decides.
  const std::string markup = gtk_label_get_label(GTK_LABEL(window->pageView()));
  EXPECT_NE(markup.find("<a href=\"hvn://action/?action=later\">Later</a>"), std::string::npos) << markup;
  const std::vector<std::string> gets = m_site.requests("/notifications-v1/get?");
  // One message means one page request, carrying the id from the check's answer and the client's
  // cid.
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_NE(gets[0].find("msgid=m17"), std::string::npos) << gets[0];
  EXPECT_NE(gets[0].find("cid=cid-1"), std::string::npos) << gets[0];
  EXPECT_FALSE(gtkwindowtest::savePicture(widget(window->nativeWindow()), "notification-message").empty());

  // The first link is opened. The second has its parameter in the fragment and is refused for
  // http, the third for file. The fourth has parameters but no "url" and is cancelled, while the
  // last has none at all and is allowed.
  struct Redirect {
    std::string link;
    std::vector<std::string> opened;
    HVNotificatorWindowController::Policy policy;
  } redirects[] = {
      {"https://redirect/?url=https%3A%2F%2Fexample.org%2Fnews", {"https://example.org/news"},
       HVNotificatorWindowController::Policy::kCancel},
      {"hvn://redirect/#url=http%3A%2F%2Fexample.org%2F", {}, HVNotificatorWindowController::Policy::kCancel},
      {"hvn://redirect/?url=file%3A%2F%2F%2Fetc%2Fpasswd", {}, HVNotificatorWindowController::Policy::kCancel},
      {"hvn://redirect/?other=1", {}, HVNotificatorWindowController::Policy::kCancel},
      {"hvn://redirect/", {}, HVNotificatorWindowController::Policy::kAllow},
  };
  for (const Redirect& r : redirects) {
    m_opened.clear();
    // Asks the policy directly, so the kAllow of the last entry is not followed by a load.
    EXPECT_EQ(window->decidePolicyForNavigationAction(r.link), r.policy) << r.link;
    EXPECT_EQ(m_opened, r.opened) << r.link;
  }
  EXPECT_TRUE(log.contains("no redirect url."));
  EXPECT_TRUE(log.contains("redirect url is not https, not opened."));
  EXPECT_TRUE(log.contains("error handling redirect URL: hvn://redirect/."));
  // Redirects leave the message open; only an action, an error or a close ends it.
  ASSERT_TRUE(shown(window->nativeWindow()));

  // Following the page's link, as a click on it does.
  gboolean handled = FALSE;
  // Goes through the connected signal handler, so it covers the path from the label to the
  // notifier and not just the policy.
  g_signal_emit_by_name(window->pageView(), "activate-link", "hvn://action/?action=later", &handled);
  EXPECT_EQ(markedAction(notificator), "later");
  // The controller went with the bridge, so the window pointer must not be used from here on.
  EXPECT_FALSE(notificator->windowBridge());
  // Dropping the window after the action must not add a "close" mark.
  EXPECT_EQ(m_site.requests("/notifications-v1/mark").size(), 1u);

  // The next check runs and shows the message again; its close button
  // ends it.
  notificator->check();
  ASSERT_TRUE(spinUntil([&] {
    return controller(notificator) && shown(controller(notificator)->nativeWindow());
  }, 20));
  EXPECT_EQ(m_site.requests("/notifications-v1/check").size(), 2u);
  gtk_window_close(GTK_WINDOW(controller(notificator)->nativeWindow()));
  EXPECT_EQ(markedAction(notificator), "close");
  // One mark for each of the two messages.
  EXPECT_EQ(m_site.requests("/notifications-v1/mark").size(), 2u);
}

TEST_F(HVNotificatorTest, APageThatFailsIsNeverShownAndMarkedAsError) {
  for (int status : {404, 500}) {
    // Well-formed HTML with a title, so the status alone makes the page fail.
    m_site.setPage(status, "<html><title>Gone</title></html>");
    ZSmartPtr<HVNotificator> notificator = makeNotificator();
    ZLogCapture log;
    checkAnswered(notificator, log);
    // The check itself succeeded, so this mark comes from the page's status without anyone
    // touching a window.
    EXPECT_EQ(markedAction(notificator), "error") << status;
    EXPECT_TRUE(log.contains("got HTTP response with code: " + std::to_string(status) + "."));
    EXPECT_TRUE(log.contains("finished with errors, finalizing."));
    // This line is logged right before the window is presented, so its absence shows the window
    // never came up.
    EXPECT_FALSE(log.contains("finished, showing window."));
  }
}

TEST_F(HVNotificatorTest, ASecondCheckWhileTheFirstIsUnansweredDoesNothing) {
  m_site.stallChecks();
  ZSmartPtr<HVNotificator> notificator = makeNotificator();
  ZLogCapture log;
  notificator->check();
  // Waits until the first check has reached the site, so the second one is made while it is truly
  // in flight.
  ASSERT_TRUE(spinUntil([&] { return m_site.requests("/notifications-v1/check").size() == 1; }, 20));
  notificator->check();
  // No waiting is needed, because check logs this and returns at once.
  EXPECT_TRUE(log.contains("already active."));
  // Runs the event loop before counting again, so a second request would have a chance to go out.
  gtkwindowtest::spin();
  EXPECT_EQ(m_site.requests("/notifications-v1/check").size(), 1u);
  // Without a message there is nothing to mark.
  notificator->mark(str("close"));
  EXPECT_TRUE(log.contains("no messageID."));
}

}  // namespace
