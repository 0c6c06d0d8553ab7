// The Secret Service store against a real GNOME Keyring in a private
// session bus (support/PrivateKeyring.h): nothing reaches the user's own
// keyring.
#include "foundation/services/ZKeychainSecretServiceStore.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainFileStore.h"
#include "foundation/services/ZKeychainTesting_test.h"
#include "support/PrivateKeyringTest.h"
#include "support/TestJanitor.h"

namespace {

using namespace keychaintest;

class ZKeychainSecretServicePeerTest : public wztest::PrivateKeyringTest {
 protected:
  // Each call builds a new store and a new keychain over it, so a test can write through one and
  // read through another.
  ZSmartPtr<ZKeychain> openKeychain() {
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainSecretServiceStore::create(store);
    ZSmartPtr<ZKeychain> keychain;
    ZKeychainApple::create(keychain, store);
    return keychain;
  }
};

// The current owner of the service's name, as the default main context (the
// application's main loop) learns it.
struct OwnerWatch {
  // Empty while nobody owns the name: the second callback clears it when the owner vanishes.
  std::string owner;
  // The callbacks get this as their data and write to owner, so the object must stay at its
  // address until the destructor ends the watch. They run only while the main context is iterated,
  // hence the loop in waitForOwnerOtherThan.
  guint watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        static_cast<OwnerWatch*>(data)->owner = owner;
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<OwnerWatch*>(data)->owner.clear();
      },
      this, nullptr);
  ~OwnerWatch() { g_bus_unwatch_name(watch); }
  // Runs the default context until the owner is not before.
  bool waitForOwnerOtherThan(const std::string& before, bool none) {
    // At most 1000 rounds with a 10 ms sleep, so about ten seconds before it gives up. Each round
    // first drains the pending events without blocking.
    for (int i = 0; i < 1000; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // With none set, a name without an owner also counts as a change. Without it, the wait goes
      // on through the gap until someone owns the name, so ("", false) means "any owner".
      if (owner != before && (none || !owner.empty())) return true;
      usleep(10000);
    }
    return false;
  }
};

// Asks the bus itself which process owns the service's name; -1 means no bus or no answer, and
// callers must check it before using it with kill.
pid_t ownerProcess() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return -1;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return -1;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid_t(pid);
}

ZSmartPtr<ZString> units(const std::u16string& text) {
  ZSmartPtr<ZString> s;
  // The size is in bytes, two for each UTF-16 unit. Passing it explicitly keeps a NUL inside the
  // text: nine units give 18 bytes, not a string cut at the NUL.
  ZString::stringWithBytes(s, text.data(), text.size() * 2, kZStringEncodingUTF16LE);
  return s;
}

TEST_F(ZKeychainSecretServicePeerTest, DefaultStoreIsTheSecretServiceWhenTheBusOffersOne) {
  if (outerRun()) return;
  EXPECT_TRUE(ZKeychainSecretServiceStore::serviceAvailable());
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainApple::createDefaultStore(store);
  EXPECT_TRUE(zCast<ZKeychainSecretServiceStore>(store.get()));
}

TEST_F(ZKeychainSecretServicePeerTest, AddsFindsUpdatesAndDeletes) {
  if (outerRun()) return;
  auto keychain = openKeychain();
  ASSERT_TRUE(keychain);
  auto query = dict({{"service", str("rdp-host")}});
  // Nothing matches the query yet, so this call creates the item; the same call further down finds
  // it and changes it.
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
  // Attributes must come without the secret, which only copyData hands out.
  EXPECT_FALSE(secret);
  ZSmartPtr<ZDate> created;
  attributes->objectForKeyAs(created, str("cdate"));
  ASSERT_TRUE(created);

  // Leaves out the account and the description on purpose: the check below wants "alice" kept from
  // the first call while the label changes.
  ASSERT_EQ(keychain->setItem(query, dict({{"service", str("rdp-host")},
                                           {"label", str("Home PC")},
                                           {"data", bytes("second")}})),
            kZResultOK);
  ZSmartPtr<ZMutableArray> all;
  ASSERT_EQ(keychain->copyAllAttributes(all, dict({})), kZResultOK);
  // An empty query matches every generic password, so a count of one shows that the second setItem
  // changed the item and did not add another.
  EXPECT_EQ(all->count(), 1u);
  ASSERT_EQ(keychain->copyAttributes(attributes, query), kZResultOK);
  EXPECT_EQ(stringFor(attributes, "account"), "alice");
  EXPECT_EQ(stringFor(attributes, "label"), "Home PC");
  ZSmartPtr<ZDate> stillCreated;
  attributes->objectForKeyAs(stillCreated, str("cdate"));
  // An update must keep the creation date.
  EXPECT_TRUE(ZObject::equalObjects(created, stillCreated));
  ZSmartPtr<ZData> data;
  ASSERT_EQ(keychain->copyData(data, query), kZResultOK);
  EXPECT_EQ(text(data), "second");

  EXPECT_EQ(keychain->deleteItems(query), kZResultOK);
  EXPECT_EQ(keychain->copyData(data, query), kZResultFail);
  // Deleting again fails because no item matches any more; it does not count as success.
  EXPECT_EQ(keychain->deleteItems(query), kZResultFail);
}

TEST_F(ZKeychainSecretServicePeerTest, ItemsLiveInTheServiceNotInTheObject) {
  if (outerRun()) return;
  // The keychain that writes is a temporary, gone before a second one reads. The length 7 is
  // explicit because a string built from the bare literal would end at the NUL after "bin".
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
  // Goes through libsecret directly, past the store under test. SECRET_SEARCH_ALL matters for the
  // count: without it the search stops at one match and could not reveal a duplicate.
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error,
                                             "account", "bob", nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(g_list_length(items), 1u);
  g_list_free_full(items, g_object_unref);
  g_clear_error(&error);
}

TEST_F(ZKeychainSecretServicePeerTest, GenericDatesAndNamesKeepTheirMeaning) {
  if (outerRun()) return;
  auto keychain = openKeychain();
  // Bytes that are no valid UTF-8 and begin with a NUL, so they cannot be kept as plain attribute
  // text and must still come back equal.
  ZSmartPtr<ZData> blob = bytes(std::string("\x00\xff\x10", 3));
  ASSERT_EQ(keychain->setDataForService(str("a"), dict({{"generic", blob}}), bytes("1")),
            kZResultOK);
  // Text that happens to start with "d:" must come back as a ZString and not be taken for data.
  ASSERT_EQ(keychain->setDataForService(str("b"), dict({{"generic", str("d:text")}}), bytes("2")),
            kZResultOK);
  ZSmartPtr<ZDictionary> found;
  ASSERT_EQ(keychain->copyAttributes(found, dict({{"generic", blob}})), kZResultOK);
  EXPECT_EQ(stringFor(found, "service"), "a");
  ZSmartPtr<ZObject> generic;
  found->objectForKey(generic, str("generic"));
  // Checks the type as well as the bytes, since the value must return as the kind of object that
  // was stored.
  EXPECT_TRUE(zCast<ZData>(generic.get()) && generic->isEqual(blob));
  ASSERT_EQ(keychain->copyAttributes(found, dict({{"generic", str("d:text")}})), kZResultOK);
  EXPECT_EQ(stringFor(found, "service"), "b");
  found->objectForKey(generic, str("generic"));
  EXPECT_TRUE(zCast<ZString>(generic.get()));

  ZSmartPtr<ZDate> created;
  found->objectForKeyAs(created, str("cdate"));
  // A date read from an item must be usable as a query value and lead back to that item.
  ASSERT_EQ(keychain->copyAttributes(found, dict({{"cdate", created}})), kZResultOK);
  EXPECT_EQ(stringFor(found, "service"), "b");

  // The query finds nothing, the attributes name an existing item: refused.
  EXPECT_EQ(keychain->setItem(dict({{"label", str("none")}}), dict({{"service", str("a")}})),
            kZResultFail);
  ZSmartPtr<ZMutableArray> all;
  ASSERT_EQ(keychain->copyAllAttributes(all, dict({})), kZResultOK);
  // Still two items: the refused setItem added nothing.
  EXPECT_EQ(all->count(), 2u);
}

TEST_F(ZKeychainSecretServicePeerTest, InternetPasswordsOfOtherProgramsAreFound) {
  if (outerRun()) return;
  GError* error = nullptr;
  // Stores the password as another program would, with libsecret and its network schema, so the
  // keychain has to find an item that it did not write.
  ASSERT_TRUE(secret_password_store_sync(SECRET_SCHEMA_COMPAT_NETWORK, SECRET_COLLECTION_DEFAULT,
                                         "vnc.example", "vnc-pw", nullptr, &error, "user",
                                         "alice", "server", "vnc.example", "protocol", "vnc",
                                         nullptr))
      << (error ? error->message : "");
  g_clear_error(&error);

  auto keychain = openKeychain();
  // The internet password calls belong to a separate interface, reached by a cast. The pointer is
  // a plain one into keychain, which must outlive it.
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
  // data still held the password from the call before, so this passes only if a miss also resets
  // the out pointer.
  EXPECT_FALSE(data);
  vnc->internetPasswordAttributes(attributes, str("other.example"));
  EXPECT_FALSE(attributes);

  // Items of other schemas are no generic passwords of ours.
  ZSmartPtr<ZMutableArray> all;
  // With no generic password present, the listing reports failure and not an empty success.
  EXPECT_EQ(keychain->copyAllAttributes(all, dict({})), kZResultFail);
}

// The service keeps UTF-8 text without NUL: a name it cannot hold exactly
// must never stand for the name of another item.
TEST_F(ZKeychainSecretServicePeerTest, NamesTheServiceCannotHoldTouchNoOtherItem) {
  if (outerRun()) return;
  auto keychain = openKeychain();
  ASSERT_TRUE(keychain);
  // Each case pairs a name the service can hold with an odd one that it cannot. Cut at its NUL,
  // host\0evil would become host, the kept name, and so reach the wrong item. The explicit length
  // 9 counts four letters, the NUL and four more.
  const struct {
    const char* what;
    std::u16string kept, odd;
  } cases[] = {
      {"a NUL inside", u"host", std::u16string(u"host\0evil", 9)},
      {"a lone high surrogate", u"", std::u16string{char16_t(0xD800)}},
      {"a lone low surrogate", u"", std::u16string{u'x', char16_t(0xDC00)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZSmartPtr<ZString> kept = units(c.kept), odd = units(c.odd);
    ASSERT_EQ(keychain->setDataForService(kept, nullptr, bytes("kept")), kZResultOK);
    // Refused: the service could only keep another name in its place.
    EXPECT_NE(keychain->setDataForService(odd, nullptr, bytes("odd")), kZResultOK);
    ZSmartPtr<ZData> data;
    keychain->dataForService(data, kept);
    EXPECT_EQ(text(data), "kept");
    ZSmartPtr<ZDictionary> attributes;
    keychain->attributesForService(attributes, odd);
    ZSmartPtr<ZString> service;
    if (attributes) attributes->stringForKey(service, str("service"));
    // Finding nothing is fine, and so is an item that carries exactly the odd name. An item under
    // another name is the mix-up this test looks for.
    EXPECT_TRUE(!attributes || (service && service->isEqual(odd)));
    // The result does not matter here; the read that follows shows whether removing the odd name
    // took the kept item with it.
    ignoreResult(keychain->removeItemForService(odd), "cleanup: the item may already be gone");
    keychain->dataForService(data, kept);
    EXPECT_EQ(text(data), "kept");
    ASSERT_EQ(keychain->removeItemForService(kept), kZResultOK);

    // The same round for accounts. The service item was removed just before, so "kept" can now
    // come only from the account item.
    ASSERT_EQ(keychain->setDataForAccount(bytes("kept"), kept), kZResultOK);
    EXPECT_NE(keychain->setDataForAccount(bytes("odd"), odd), kZResultOK);
    keychain->dataForAccount(data, kept);
    EXPECT_EQ(text(data), "kept");
    keychain->dataForAccount(data, odd);
    // Reading by the odd account must not answer with the kept item's secret.
    EXPECT_NE(text(data), "kept");
    ignoreResult(keychain->removeItemForAccount(odd), "cleanup: the item may already be gone");
    keychain->dataForAccount(data, kept);
    EXPECT_EQ(text(data), "kept");
    ASSERT_EQ(keychain->removeItemForAccount(kept), kZResultOK);
  }

  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(SECRET_SCHEMA_COMPAT_NETWORK, SECRET_COLLECTION_DEFAULT,
                                         "vnc.example", "vnc-pw", nullptr, &error, "user",
                                         "alice", "server", "vnc.example", nullptr))
      << (error ? error->message : "");
  g_clear_error(&error);
  auto* vnc = zCast<MKeychainVNCStuff>(keychain.get());
  ASSERT_TRUE(vnc);
  ZSmartPtr<ZData> data;
  // The 17 units are "vnc.example" (11), the NUL and ".evil" (5). A lookup that stopped at the NUL
  // would find the password stored just above.
  vnc->internetPasswordData(data, str("alice"), units(std::u16string(u"vnc.example\0.evil", 17)));
  EXPECT_FALSE(data);
  ZSmartPtr<ZDictionary> attributes;
  vnc->internetPasswordAttributes(attributes, units(std::u16string(u"vnc.example\0.evil", 17)));
  EXPECT_FALSE(attributes);
}

// Without the user to unlock it, a locked item's secret cannot be read: the
// read fails instead of answering an empty secret.
TEST_F(ZKeychainSecretServicePeerTest, ALockedItemsSecretIsNotReadAsEmpty) {
  if (outerRun()) return;
  auto keychain = openKeychain();
  ASSERT_TRUE(keychain);
  ASSERT_EQ(keychain->setDataForService(str("vault"), nullptr, bytes("pw")), kZResultOK);
  ASSERT_EQ(keychain->setDataForService(str("blank"), nullptr, bytes("")), kZResultOK);
  ZSmartPtr<ZData> data;
  keychain->dataForService(data, str("blank"));
  // An empty secret that can be read gives a data object of length zero. This sets it apart from
  // the null expected for the locked item below.
  ASSERT_TRUE(data);
  EXPECT_EQ(data->length(), 0u);

  GError* error = nullptr;
  // The collections must be loaded with the service, because the getter below only hands out those
  // already loaded.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr,
                                                   &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  GList* collections = secret_service_get_collections(service);
  // The private session has no display: the unlock prompt fails.
  EXPECT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0)
      << (error ? error->message : "");
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  g_clear_error(&error);

  keychain->dataForService(data, str("vault"));
  // data still pointed at the blank item's object, so the failed read must reset it to null.
  EXPECT_FALSE(data) << text(data);
  ZSmartPtr<ZDictionary> attributes;
  keychain->attributesForService(attributes, str("vault"));
  // Locking hides the secret only: the item can still be found and its attributes read.
  EXPECT_TRUE(attributes);
}

// Stops the process that owns the service's name and waits until the kernel
// shows it stopped: the signal is delivered asynchronously, and a provider
// still running would answer the first call.
struct StoppedProvider {
  // Zero means that no owner was found. The destructor tests for it because kill with pid 0 would
  // signal the test's whole process group.
  pid_t pid = 0;
  bool signalled = false;
  bool stopped = false;
  // Each early return leaves signalled false, so a test can assert that one field to know that the
  // provider was found and the signal sent.
  StoppedProvider() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    g_clear_error(&error);
    if (!reply) return;
    guint32 owner = 0;
    g_variant_get(reply, "(u)", &owner);
    g_variant_unref(reply);
    pid = pid_t(owner);
    signalled = kill(pid, SIGSTOP) == 0;
    if (!signalled) return;
    // Polls for up to 2000 rounds of 1 ms, about two seconds. If the state never shows as T,
    // stopped stays false and the caller has to allow for it.
    for (int i = 0; i < 2000 && !stopped; ++i) {
      stopped = state() == 'T';
      if (!stopped) usleep(1000);
    }
  }
  ~StoppedProvider() {
    // Runs also when an assertion ends the test early, so the daemon is not left frozen.
    if (pid > 0) kill(pid, SIGCONT);
  }
  // Returns the state letter from the process's stat file, or 0 when it cannot be read or parsed.
  char state() const {
    FILE* file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file) return 0;
    char line[512] = {};
    // Reads one byte less than the buffer holds, so the zero at the end stays and strrchr has a
    // terminated string.
    size_t read = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    // "pid (name) S ...": the name may hold spaces and brackets.
    const char* close = strrchr(line, ')');
    return read > 0 && close && close[1] == ' ' ? close[2] : 0;
  }
};

// A provider that holds the service's name and never answers (here the
// keyring daemon, stopped) costs the bus timeout once, then the keychain
// falls back to the file store.
TEST_F(ZKeychainSecretServicePeerTest, AStuckProviderGivesWayToTheFileStore) {
  if (outerRun()) return;
  // Must stay in scope until the store has been chosen: its destructor wakes the daemon again.
  StoppedProvider provider;
  ASSERT_TRUE(provider.signalled);
  // Where the kernel does not show the state, the time below still tells.
  if (!provider.stopped) usleep(200 * 1000);
  auto start = std::chrono::steady_clock::now();
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainApple::createDefaultStore(store);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The cast tells which store was chosen: it gives null for one of another class.
  EXPECT_TRUE(zCast<ZKeychainFileStore>(store.get()));
  EXPECT_LT(seconds, 10.0);
}

// The provider restarts (a new owner of the name, the same keyring): the
// keychain made before keeps working once the main loop has seen it.
TEST_F(ZKeychainSecretServicePeerTest, ARestartedProviderIsUsedAgain) {
  if (outerRun()) return;
  auto keychain = openKeychain();
  ASSERT_TRUE(keychain);
  ASSERT_EQ(keychain->setDataForService(str("office"), nullptr, bytes("pw")), kZResultOK);
  // The watch starts before the daemon is stopped, so that the first owner is known and can be
  // told from the next one.
  OwnerWatch watch;
  ASSERT_TRUE(watch.waitForOwnerOtherThan("", false));
  // Copied, since the callbacks overwrite owner as soon as the name changes hands.
  std::string first = watch.owner;
  pid_t old = ownerProcess();
  ASSERT_GT(old, 0);
  ASSERT_EQ(kill(old, SIGTERM), 0);
  // Accepts an empty owner too: after SIGTERM the name may simply be free, as the new daemon is
  // not started yet.
  ASSERT_TRUE(watch.waitForOwnerOtherThan(first, true));

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  // The child must not inherit the writing end: while it held that open itself, its standard input
  // would never reach the end.
  posix_spawn_file_actions_addclose(&actions, input[1]);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--unlock"),
                  const_cast<char*>("--components=secrets"), const_cast<char*>("--foreground"),
                  nullptr};
  pid_t daemon = -1;
  int spawned = posix_spawnp(&daemon, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  // The password of the keyring that the fixture made.
  EXPECT_EQ(write(input[1], "throw-away", 10), 10);
  // The daemon takes the password up to the end of its input, so this close completes it; no
  // newline is sent.
  close(input[1]);
  // Checked only after both pipe ends are closed, because a failed assertion returns from the test
  // at once.
  ASSERT_EQ(spawned, 0);
  // Besides waiting for the new daemon, this runs the main context, through which the existing
  // keychain can learn of the new owner.
  EXPECT_TRUE(watch.waitForOwnerOtherThan("", false));

  ZSmartPtr<ZData> data;
  // Uses the keychain made before the restart, first for an item the old daemon stored, then for a
  // new one.
  keychain->dataForService(data, str("office"));
  EXPECT_EQ(text(data), "pw");
  EXPECT_EQ(keychain->setDataForService(str("home"), nullptr, bytes("pw2")), kZResultOK);
  keychain->dataForService(data, str("home"));
  EXPECT_EQ(text(data), "pw2");
  kill(daemon, SIGTERM);
  // Collects the child's exit status, so no zombie process remains.
  waitpid(daemon, nullptr, 0);
}

// A bus socket that takes the connection and never answers (a hung bus)
// makes the check give up after the bus timeout, not wait for ever.
TEST(ZKeychainSecretServiceBusTest, ABusThatNeverAnswersIsNoService) {
  wztest::TempFolder folder;
  std::string path = folder.path() + "/bus";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so that at least one zero byte of the cleared address remains behind the path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever calls accept. The kernel completes the connection from the backlog, so the client
  // connects and then waits for a reply that does not come.
  ASSERT_EQ(listen(listener, 4), 0);
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copies the value, because the setenv below may invalidate the pointer from getenv. After that,
  // saved only tells whether the variable was set, which decides between restoring and unsetting
  // it.
  std::string restore = saved ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ZKeychainSecretServiceStore::serviceAvailable());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bound is generous: it tells giving up from hanging and does not measure the exact timeout.
  EXPECT_LT(seconds, 10.0);
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  close(listener);
}

}  // namespace
