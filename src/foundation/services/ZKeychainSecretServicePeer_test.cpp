// The Secret Service store against a real GNOME Keyring. Each test runs
// twice: the outer run starts this program again, for that one test, inside
// a private session bus (dbus-run-session) with a throw-away home and XDG
// folders, so that nothing reaches the user's own keyring; the inner run
// starts gnome-keyring-daemon with a new, unlocked login keyring and does
// the checks.
#include "foundation/services/ZKeychainSecretServiceStore.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainTesting_test.h"

extern char** environ;

namespace {

const char kSessionVariable[] = "WZ_KEYCHAIN_PEER_SESSION";
const char kHomePrefix[] = "/tmp/wz-keychain-peer-";
constexpr int kSessionTimeoutMs = 90000;
constexpr int kDaemonTimeoutSeconds = 30;

using namespace keychaintest;

std::string findProgram(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Waits for a child with a time-out; false when it had to be killed.
bool waitForChild(pid_t pid, int timeoutMs, int& status) {
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  bool exited = true;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    close(pidfd);
    if (ready == 0) {
      exited = false;
      // The child leads its own process group: the bus and the keyring go too.
      kill(-pid, SIGKILL);
    }
  }
  waitpid(pid, &status, 0);
  return exited;
}

bool inSession() { return getenv(kSessionVariable) != nullptr; }

class ZKeychainSecretServicePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (findProgram("dbus-run-session").empty() || findProgram("gnome-keyring-daemon").empty())
      GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed "
                      "(packages dbus-daemon, gnome-keyring)";
    if (!inSession()) {
      runInPrivateSession();
      m_outer = true;
      return;
    }
    startKeyring();
  }

  void TearDown() override {
    if (m_daemon > 0) {
      kill(m_daemon, SIGTERM);
      int status = 0;
      waitForChild(m_daemon, 10000, status);
    }
  }

  // The outer run: this test again, alone, in a private session.
  void runInPrivateSession() {
    std::string home = std::string(kHomePrefix) + "XXXXXX";
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    struct Cleanup {
      std::string path;
      ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{home};
    std::string runtime = home + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);

    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string runner = findProgram("dbus-run-session");
    std::vector<std::string> args = {runner, "--", self, filter};

    std::vector<std::string> env = {
        std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + home,
        "XDG_DATA_HOME=" + home + "/data",
        "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_CACHE_HOME=" + home + "/cache",
        "XDG_RUNTIME_DIR=" + runtime,
        std::string(kSessionVariable) + "=1",
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);

    std::string output = home + "/output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, runner.c_str(), &actions, &attributes, argv.data(),
                              envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);

    int status = 0;
    bool exited = waitForChild(pid, kSessionTimeoutMs, status);
    std::string log = readFile(output);
    EXPECT_TRUE(exited) << "the private session did not end in time:\n" << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
  }

  // The inner run: a keyring daemon with a fresh login keyring, unlocked
  // with a throw-away password fed on its standard input.
  void startKeyring() {
    const char* home = getenv("HOME");
    ASSERT_TRUE(home && std::string(home).rfind(kHomePrefix, 0) == 0)
        << "refusing to run against a real home folder";
    ASSERT_TRUE(getenv("DBUS_SESSION_BUS_ADDRESS"));

    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    std::string daemon = findProgram("gnome-keyring-daemon");
    std::vector<std::string> args = {daemon, "--unlock", "--components=secrets", "--foreground"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&m_daemon, daemon.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    const char password[] = "throw-away";
    ssize_t written = write(input[1], password, sizeof password - 1);
    close(input[1]);
    ASSERT_EQ(spawned, 0);
    ASSERT_EQ(written, ssize_t(sizeof password - 1));
    ASSERT_TRUE(waitForSecretsName()) << "the keyring did not come up on the session bus";
  }

  static bool waitForSecretsName() {
    struct State {
      bool appeared = false;
      bool timedOut = false;
    } state;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          static_cast<State*>(data)->appeared = true;
        },
        nullptr, &state, nullptr);
    GSource* timeout = g_timeout_source_new_seconds(kDaemonTimeoutSeconds);
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
          static_cast<State*>(data)->timedOut = true;
          return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(timeout, context);
    while (!state.appeared && !state.timedOut) g_main_context_iteration(context, TRUE);
    g_bus_unwatch_name(watch);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return state.appeared;
  }

  ZSmartPtr<ZKeychain> openKeychain() {
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainSecretServiceStore::create(store);
    ZSmartPtr<ZKeychain> keychain;
    ZKeychainApple::create(keychain, store);
    return keychain;
  }

  bool m_outer = false;
  pid_t m_daemon = -1;
};

TEST_F(ZKeychainSecretServicePeerTest, DefaultStoreIsTheSecretServiceWhenTheBusOffersOne) {
  if (m_outer) return;
  EXPECT_TRUE(ZKeychainSecretServiceStore::serviceAvailable());
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainApple::createDefaultStore(store);
  EXPECT_TRUE(zCast<ZKeychainSecretServiceStore>(store.get()));
}

TEST_F(ZKeychainSecretServicePeerTest, AddsFindsUpdatesAndDeletes) {
  if (m_outer) return;
  auto keychain = openKeychain();
  ASSERT_TRUE(keychain);
  auto query = dict({{"service", str("rdp-host")}});
  ASSERT_EQ(keychain->setItem(query, dict({{"service", str("rdp-host")},
                                           {"account", str("alice")},
                                           {"label", str("Office PC")},
                                           {"desc", str("RDP password")},
                                           {"data", bytes("first")}})),
            kZResultOK);
  ZSmartPtr<ZDictionary> attributes;
  ASSERT_EQ(keychain->copyAttributes(attributes, query), kZResultOK);
  EXPECT_EQ(stringFor(attributes, "class"), "genericPassword");
  EXPECT_EQ(stringFor(attributes, "account"), "alice");
  EXPECT_EQ(stringFor(attributes, "label"), "Office PC");
  EXPECT_EQ(stringFor(attributes, "desc"), "RDP password");
  ZSmartPtr<ZObject> secret;
  attributes->objectForKey(secret, str("data"));
  EXPECT_FALSE(secret);
  ZSmartPtr<ZDate> created;
  attributes->objectForKeyAs(created, str("cdate"));
  ASSERT_TRUE(created);

  ASSERT_EQ(keychain->setItem(query, dict({{"service", str("rdp-host")},
                                           {"label", str("Home PC")},
                                           {"data", bytes("second")}})),
            kZResultOK);
  ZSmartPtr<ZMutableArray> all;
  ASSERT_EQ(keychain->copyAllAttributes(all, dict({})), kZResultOK);
  EXPECT_EQ(all->count(), 1u);
  ASSERT_EQ(keychain->copyAttributes(attributes, query), kZResultOK);
  EXPECT_EQ(stringFor(attributes, "account"), "alice");
  EXPECT_EQ(stringFor(attributes, "label"), "Home PC");
  ZSmartPtr<ZDate> stillCreated;
  attributes->objectForKeyAs(stillCreated, str("cdate"));
  EXPECT_TRUE(ZObject::equalObjects(created, stillCreated));
  ZSmartPtr<ZData> data;
  ASSERT_EQ(keychain->copyData(data, query), kZResultOK);
  EXPECT_EQ(text(data), "second");

  EXPECT_EQ(keychain->deleteItems(query), kZResultOK);
  EXPECT_EQ(keychain->copyData(data, query), kZResultFail);
  EXPECT_EQ(keychain->deleteItems(query), kZResultFail);
}

TEST_F(ZKeychainSecretServicePeerTest, ItemsLiveInTheServiceNotInTheObject) {
  if (m_outer) return;
  ASSERT_EQ(openKeychain()->setDataForAccount(bytes(std::string("bin\0ary", 7)), str("bob")),
            kZResultOK);
  ZSmartPtr<ZData> data;
  openKeychain()->dataForAccount(data, str("bob"));
  EXPECT_EQ(text(data), std::string("bin\0ary", 7));

  // Another client of the service finds the item under the schema's name.
  SecretSchema schema{};
  schema.name = "com.halvane.WendrowClient.GenericPassword";
  schema.attributes[0] = SecretSchemaAttribute{"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error,
                                             "account", "bob", nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(g_list_length(items), 1u);
  g_list_free_full(items, g_object_unref);
  g_clear_error(&error);
}

TEST_F(ZKeychainSecretServicePeerTest, GenericDatesAndNamesKeepTheirMeaning) {
  if (m_outer) return;
  auto keychain = openKeychain();
  ZSmartPtr<ZData> blob = bytes(std::string("\x00\xff\x10", 3));
  ASSERT_EQ(keychain->setDataForService(str("a"), dict({{"generic", blob}}), bytes("1")),
            kZResultOK);
  ASSERT_EQ(keychain->setDataForService(str("b"), dict({{"generic", str("d:text")}}), bytes("2")),
            kZResultOK);
  ZSmartPtr<ZDictionary> found;
  ASSERT_EQ(keychain->copyAttributes(found, dict({{"generic", blob}})), kZResultOK);
  EXPECT_EQ(stringFor(found, "service"), "a");
  ZSmartPtr<ZObject> generic;
  found->objectForKey(generic, str("generic"));
  EXPECT_TRUE(zCast<ZData>(generic.get()) && generic->isEqual(blob));
  ASSERT_EQ(keychain->copyAttributes(found, dict({{"generic", str("d:text")}})), kZResultOK);
  EXPECT_EQ(stringFor(found, "service"), "b");
  found->objectForKey(generic, str("generic"));
  EXPECT_TRUE(zCast<ZString>(generic.get()));

  ZSmartPtr<ZDate> created;
  found->objectForKeyAs(created, str("cdate"));
  ASSERT_EQ(keychain->copyAttributes(found, dict({{"cdate", created}})), kZResultOK);
  EXPECT_EQ(stringFor(found, "service"), "b");

  // The query finds nothing, the attributes name an existing item: refused.
  EXPECT_EQ(keychain->setItem(dict({{"label", str("none")}}), dict({{"service", str("a")}})),
            kZResultFail);
  ZSmartPtr<ZMutableArray> all;
  ASSERT_EQ(keychain->copyAllAttributes(all, dict({})), kZResultOK);
  EXPECT_EQ(all->count(), 2u);
}

TEST_F(ZKeychainSecretServicePeerTest, InternetPasswordsOfOtherProgramsAreFound) {
  if (m_outer) return;
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(SECRET_SCHEMA_COMPAT_NETWORK, SECRET_COLLECTION_DEFAULT,
                                         "vnc.example", "vnc-pw", nullptr, &error, "user",
                                         "alice", "server", "vnc.example", "protocol", "vnc",
                                         nullptr))
      << (error ? error->message : "");
  g_clear_error(&error);

  auto keychain = openKeychain();
  auto* vnc = zCast<MKeychainVNCStuff>(keychain.get());
  ASSERT_TRUE(vnc);
  ZSmartPtr<ZDictionary> attributes;
  vnc->internetPasswordAttributes(attributes, str("vnc.example"));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stringFor(attributes, "user"), "alice");
  EXPECT_EQ(stringFor(attributes, "protocol"), "vnc");
  EXPECT_EQ(stringFor(attributes, "label"), "vnc.example");
  ZSmartPtr<ZData> data;
  vnc->internetPasswordData(data, str("alice"), str("vnc.example"));
  EXPECT_EQ(text(data), "vnc-pw");
  vnc->internetPasswordData(data, str("mallory"), str("vnc.example"));
  EXPECT_FALSE(data);
  vnc->internetPasswordAttributes(attributes, str("other.example"));
  EXPECT_FALSE(attributes);

  // Items of other schemas are no generic passwords of ours.
  ZSmartPtr<ZMutableArray> all;
  EXPECT_EQ(keychain->copyAllAttributes(all, dict({})), kZResultFail);
}

}  // namespace
