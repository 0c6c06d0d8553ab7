/*
 * Maps keychain dictionaries to libsecret items and back, and probes the session bus for a Secret
 * Service. Every store operation first calls followService, then turns its input into a string
 * table, searches the service with it and works on the items found. Items written here use
 * itemSchema(); internet passwords are only read, through libsecret's network schema. add and
 * update check account and service for a clash before the first write. serviceAvailable needs no
 * store and uses a bus connection of its own.
 */
#include "foundation/services/ZKeychainSecretServiceStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBase64.h"

Z_CLASS_NAME_DEF(ZKeychainSecretServiceStore);

namespace {

const char kTag[] = "ZKeychainSecretService";
const char kSecretsName[] = "org.freedesktop.secrets";
const char kContentType[] = "application/octet-stream";
// Applies to each step by itself. serviceAvailable takes up to three such steps (connect,
// NameHasOwner, then Ping or ListActivatableNames), so the probe can last about 3 x 5 = 15 s.
constexpr int kBusTimeoutMs = 5000;
// Keys that itemDictionary copies back as plain text; "generic" and the dates have a coded form
// and are read separately.
const char* const kStringKeys[] = {"account", "service", "server", "label", "desc"};
const char* const kDateKeys[] = {"cdate", "mdate"};

// Built once, on first use, and never freed, so the pointer may be kept by any caller. The zeroed
// struct leaves a null name after the last entry, where the loop in update stops.
const SecretSchema* itemSchema() {
  static const SecretSchema* schema = [] {
    static SecretSchema s{};
    s.name = "com.halvane.WendrowClient.GenericPassword";
    // Without SECRET_SCHEMA_DONT_MATCH_NAME a search also matches the schema name, so renaming the
    // schema would hide the items already stored.
    s.flags = SECRET_SCHEMA_NONE;
    // libsecret refuses an attribute that the schema does not declare, so a new dictionary key
    // must be added here before it can be stored or searched.
    const char* names[] = {"account", "service", "server", "label",
                           "desc",    "generic", "cdate",  "mdate"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
      s.attributes[i] = SecretSchemaAttribute{names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
    return &s;
  }();
  return schema;
}

// Owns one reference to a hash table of allocated strings. The adopting constructor takes over the
// caller's reference: pass a fresh result such as that of secret_item_get_attributes, or take a
// reference with g_hash_table_ref first. Copying is off because two destructors would drop the
// same reference.
struct Table {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  Table() = default;
  explicit Table(GHashTable* adopted) : table(adopted) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() {
    if (table) g_hash_table_unref(table);
  }
  // Replaces an earlier value of the key and frees the old strings. c_str() ends at the first NUL,
  // which is why texts pass through serviceText before they get here.
  void set(const char* key, const std::string& value) {
    g_hash_table_replace(table, g_strdup(key), g_strdup(value.c_str()));
  }
  // The pointer belongs to the table and is good until the key is set again or the table goes;
  // null means the key is absent.
  const char* get(const char* key) const {
    return static_cast<const char*>(g_hash_table_lookup(table, key));
  }
};

// Owns the search result and one reference to each item, so an item pointer taken from the list
// must not outlive it. A null list is the normal "nothing found".
struct ItemList {
  GList* list = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// GLib wants the error pointer null on entry, so one Error serves several calls only if each
// failure returns at once, as in the write loop of update.
struct Error {
  GError* error = nullptr;
  ~Error() { g_clear_error(&error); }
};

// Logs and gives the status in one step, so callers can return it directly. The error may be null,
// since a call can come back empty without setting one.
int32_t serviceFailure(const char* what, const GError* error) {
  zLog(kTag, nullptr, 1, "%s: %s", what, error ? error->message : "no answer");
  return kZKeychainStatusNotAvailable;
}

const char* itemPath(SecretItem* item) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)); }

// Uses the C locale whatever the user's is: 1.5 is "1.5" and never "1,5", and g_ascii_strtod reads
// back the same double.
std::string dateText(double seconds) {
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr(buffer, sizeof buffer, seconds);
}

// The text as the service keeps it: UTF-8 without NUL. False for a text
// that has no such form (a NUL or lone surrogate), which would be cut or
// emptied and then name another item.
bool serviceText(const ZString* text, std::string& out) {
  const char16_t* units = text->characters();
  // length() stops at the first zero unit. For "a", NUL, "b" it gives 1 against a stored length of
  // 3, so the text is refused.
  if (std::char_traits<char16_t>::length(units) != text->length()) return false;
  const char* utf8 = text->UTF8String();
  if (!utf8) return false;
  out = utf8;
  return true;
}

// The attribute form of every key of the dictionary except "data" (the
// keychain has checked the value types); false when a text has no exact
// attribute form.
bool addAttributes(Table& out, const ZDictionary* dictionary) {
  ZDictionaryIterator it(dictionary, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    auto* name = zCast<ZString>(key.get());
    if (!name) continue;
    std::string k = name->stdString();
    // The secret travels as a SecretValue made by newValue. Attributes are searchable plain text,
    // so it must not slip in among them.
    if (k == "data") continue;
    // Dates are recognised by the type of the value and not by the key, so this test comes before
    // those on the key.
    if (auto* date = zCast<ZDate>(value.get())) {
      out.set(k.c_str(), dateText(date->timeIntervalSince1970()));
    } else if (k == "generic") {
      // The prefix keeps the type: the text "abc" becomes "s:abc" and the bytes 61 62 63 become
      // "d:YWJj". A query for the one thus never matches the other, and itemDictionary can restore
      // the right object.
      std::string form;
      if (auto* text = zCast<ZString>(value.get())) {
        if (!serviceText(text, form)) return false;
        out.set("generic", "s:" + form);
      } else if (auto* data = zCast<ZData>(value.get())) {
        ZSmartPtr<ZString> encoded;
        base64Encode(encoded, data);
        out.set("generic", "d:" + (encoded ? encoded->stdString() : std::string()));
      }
    } else if (auto* text = zCast<ZString>(value.get())) {
      std::string form;
      if (!serviceText(text, form)) return false;
      out.set(k.c_str(), form);
    }
  }
  return true;
}

void setString(ZMutableDictionary* out, const char* key, const char* text) {
  ZSmartPtr<ZString> k, v;
  ZString::stringWithUTF8String(k, key);
  ZString::stringWithUTF8String(v, text);
  // An entry is left out when either string could not be made.
  if (k && v) out->setObjectForKey(v, k);
}

// A null value leaves the key out of the dictionary, so callers can pass what a conversion gave
// them.
void setObject(ZMutableDictionary* out, const char* key, ZObject* value) {
  ZSmartPtr<ZString> k;
  ZString::stringWithUTF8String(k, key);
  if (k && value) out->setObjectForKey(value, k);
}

// The keychain form of one of our items; false when its secret was asked
// for and not loaded (the item stayed locked).
bool itemDictionary(ZSmartPtr<ZMutableDictionary>& out, SecretItem* item, bool withData) {
  ZMutableDictionary::dictionary(out);
  Table attributes(secret_item_get_attributes(item));
  for (const char* key : kStringKeys)
    if (const char* text = attributes.get(key)) setString(out, key, text);
  for (const char* key : kDateKeys) {
    // The stored text wins over the service's own time, which stands in when the attribute is
    // missing or not wholly a number. For "12x" parsing stops at the "x", so *end is not NUL and
    // the fallback is used; for "" end stays at the start.
    const char* text = attributes.get(key);
    guint64 fallback = std::strcmp(key, "cdate") == 0 ? secret_item_get_created(item)
                                                      : secret_item_get_modified(item);
    char* end = nullptr;
    double seconds = text ? g_ascii_strtod(text, &end) : double(fallback);
    if (text && (end == text || *end != '\0')) seconds = double(fallback);
    ZSmartPtr<ZDate> date;
    ZDate::dateWithTimeIntervalSince1970(date, seconds);
    setObject(out, key, date);
  }
  if (const char* generic = attributes.get("generic")) {
    // The two prefix characters are skipped: "s:abc" gives the text "abc", while "d:YWJj" is
    // decoded to three bytes.
    if (std::strncmp(generic, "s:", 2) == 0) {
      setString(out, "generic", generic + 2);
    } else if (std::strncmp(generic, "d:", 2) == 0) {
      ZSmartPtr<ZString> text;
      ZString::stringWithUTF8String(text, generic + 2);
      ZSmartPtr<ZData> data;
      if (text) base64Decode(data, text);
      if (data) setObject(out, "generic", data);
    }
    // Anything else was not written by us: the item keeps no "generic".
  }
  if (withData) {
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return false;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, bytes, length);
    setObject(out, "data", data);
    // bytes points into value, so the reference is dropped only after data has been built.
    secret_value_unref(value);
  }
  return true;
}

// The label that the service shows for an item with these attributes.
std::string displayLabel(const Table& attributes) {
  // Empty texts are passed over like absent ones: label "" with service "mail" shows "mail". The
  // fixed name at the end means that there is always a label to give libsecret.
  for (const char* key : {"label", "service", "account"})
    if (const char* text = attributes.get(key); text && *text) return text;
  return "Wendrow Client";
}

// The caller owns the returned reference and must unref it. Missing and empty "data" both give a
// secret of zero length, with "" in place of a null pointer. The length is passed explicitly, so
// zero bytes inside the secret are kept.
SecretValue* newValue(const ZDictionary* dictionary) {
  ZSmartPtr<ZString> key;
  ZString::stringWithLiteral(key, "data");
  ZSmartPtr<ZData> data;
  dictionary->objectForKeyAs(data, key);
  uint64_t length = data ? data->length() : 0;
  const char* bytes = length ? reinterpret_cast<const char*>(data->bytes()) : "";
  return secret_value_new(bytes, gssize(length), kContentType);
}

// Asks the dictionary itself, because a Table made by addAttributes never shows whether "data" was
// given.
bool hasKey(const ZDictionary* dictionary, const char* name) {
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, name);
  ZSmartPtr<ZObject> value;
  dictionary->objectForKey(value, key);
  return static_cast<bool>(value);
}

// Account and service name an item; an absent one equals only absence.
bool sameName(const Table& a, const Table& b) {
  for (const char* key : {"account", "service"}) {
    const char* x = a.get(key);
    const char* y = b.get(key);
    // An empty service is not an absent one: account "a" with service "" and account "a" without a
    // service are two different names.
    if ((x == nullptr) != (y == nullptr)) return false;
    if (x && std::strcmp(x, y) != 0) return false;
  }
  return true;
}

// Whether an item that is not one of the excluded paths already has the
// name of the attributes.
int32_t findClash(SecretService* service, const Table& attributes,
                  const std::vector<std::string>& excluded, bool& clash) {
  // The status comes first: after a failed search clash is still false and says nothing.
  clash = false;
  Table query;
  // The service returns every item that has at least these attributes. A query for account "a"
  // alone also finds "a" with service "s", so sameName compares again below.
  for (const char* key : {"account", "service"})
    if (const char* text = attributes.get(key)) query.set(key, text);
  Error error;
  ItemList found;
  // All matches are needed, since the first may be excluded or only a partial match. Without the
  // unlock flag this search does not ask for locked items to be opened.
  found.list = secret_service_search_sync(service, itemSchema(), query.table,
                                          SecretSearchFlags(SECRET_SEARCH_ALL), nullptr,
                                          &error.error);
  if (error.error) return serviceFailure("cannot search the Secret Service", error.error);
  for (GList* at = found.list; at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    bool isExcluded = false;
    // Items are told apart by their D-Bus object path, which stays the same when their attributes
    // change.
    for (const std::string& path : excluded) isExcluded = isExcluded || path == itemPath(item);
    if (isExcluded) continue;
    Table own(secret_item_get_attributes(item));
    if (sameName(own, attributes)) {
      clash = true;
      break;
    }
  }
  return kZKeychainStatusSuccess;
}

// The address in the environment wins; otherwise the socket must exist under an absolute runtime
// directory. An empty result means that there is no bus to try.
std::string busAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat info;
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  // Commas and semicolons separate the parts of a D-Bus address, so such characters in the path
  // have to be percent-coded.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

// The connection to the bus, given up after the bus timeout: a socket that
// accepts and never answers the handshake would hold the caller for ever.
GDBusConnection* connectBus(const std::string& address, GError** error) {
  struct Wait {
    GDBusConnection* bus = nullptr;
    GError* error = nullptr;
    bool done = false;
  } wait;
  // With a private context as the thread's default, the loop below runs only the sources of this
  // connection attempt and not those of the application.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  // Makes a connection of its own and not the process-wide shared one, so serviceAvailable may
  // close it without disturbing other users of the bus.
  g_dbus_connection_new_for_address(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->bus = g_dbus_connection_new_for_address_finish(result, &w->error);
        w->done = true;
      },
      &wait);
  GSource* timer = g_timeout_source_new(kBusTimeoutMs);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        // Cancelling does not end the loop itself. The pending operation then finishes with a
        // cancelled error, and its callback sets done. The function therefore never returns while
        // the callback could still write to wait on this stack.
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, context);
  while (!wait.done) g_main_context_iteration(context, TRUE);
  // Takes the timer off the context if the connection was quicker; after it has fired this has no
  // further effect.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  *error = wait.error;
  // Null comes with the error set; otherwise the caller owns the connection.
  return wait.bus;
}

// On true the caller owns *reply and must unref it; on false it is null and the reason has been
// logged. A reply of another type than replyType counts as a failure, so callers can unpack it
// with the matching format.
bool busCallAnswers(GDBusConnection* bus, const char* method, GVariant* parameters,
                    const GVariantType* replyType, GVariant** reply) {
  Error error;
  *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, replyType,
                                       G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
                                       &error.error);
  if (!*reply) zLog(kTag, nullptr, 3, "%s failed: %s", method, error.error->message);
  return *reply != nullptr;
}

// Whether the name's owner answers at all: one that holds the name and
// never answers would keep every later call waiting for the bus's default
// of 25 s, several times over.
bool ownerAnswers(GDBusConnection* bus) {
  Error error;
  // The call must not start the service: if the owner has gone since NameHasOwner, that is an
  // answer of no. An error reply also counts as no answer.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error.error);
  if (!reply) {
    zLog(kTag, nullptr, 1, "the Secret Service does not answer: %s", error.error->message);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool ZKeychainSecretServiceStore::serviceAvailable() {
  std::string address = busAddress();
  if (address.empty()) {
    zLog(kTag, nullptr, 3, "no session bus");
    return false;
  }
  Error error;
  GDBusConnection* bus = connectBus(address, &error.error);
  if (!bus) {
    zLog(kTag, nullptr, 3, "the session bus does not answer: %s", error.error->message);
    return false;
  }
  bool available = false;
  // Stays FALSE when NameHasOwner itself fails, and the activatable names are then tried.
  gboolean owned = FALSE;
  GVariant* reply = nullptr;
  if (busCallAnswers(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName),
                     G_VARIANT_TYPE("(b)"), &reply)) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  // A name that is already owned is judged by its owner alone: if that is silent, being
  // activatable would not help. A service that is merely activatable is accepted without being
  // started.
  if (owned) {
    available = ownerAnswers(bus);
  } else if (busCallAnswers(bus, "ListActivatableNames", nullptr,
                            G_VARIANT_TYPE("(as)"), &reply)) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    // "&s" lends strings that live in the reply, so the reply is released only after the loop.
    while (g_variant_iter_loop(names, "&s", &name))
      if (std::strcmp(name, kSecretsName) == 0) available = true;
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!available) zLog(kTag, nullptr, 3, "the session bus offers no Secret Service");
  return available;
}

void ZKeychainSecretServiceStore::create(ZSmartPtr<ZKeychainStore>& out) {
  // Cleared first, so a failure leaves null and not an earlier store.
  out = nullptr;
  Error error;
  // Secrets can pass only through an open session. Asking for it now makes a failure show here and
  // not at the first read.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr,
                                                   &error.error);
  if (!service) {
    serviceFailure("cannot reach the Secret Service", error.error);
    return;
  }
  out = new ZKeychainSecretServiceStore(service);
}

// Takes over the caller's reference; the destructor or followService drops it.
ZKeychainSecretServiceStore::ZKeychainSecretServiceStore(SecretService* service)
    : m_service(service) {}

ZKeychainSecretServiceStore::~ZKeychainSecretServiceStore() { g_object_unref(m_service); }

void ZKeychainSecretServiceStore::followService() {
  // Answered from libsecret's cache unless the service has changed.
  SecretService* current = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  // The old service stays when no current one can be had, and the operation that follows reports
  // its own error.
  if (!current) return;
  // After the swap current holds the former service, so the unref drops the store's old reference.
  // If both are the same object, only the extra reference goes.
  std::swap(current, m_service);
  g_object_unref(current);
}

int32_t ZKeychainSecretServiceStore::copyMatching(ZSmartPtr<ZMutableArray>& out,
                                                  const ZDictionary* query, bool all,
                                                  bool withData) {
  followService();
  Table attributes;
  // No item can hold a text that the service cannot keep.
  if (!addAttributes(attributes, query)) return kZKeychainStatusItemNotFound;
  // Without SECRET_SEARCH_ALL libsecret gives at most one item. Secrets are loaded only on
  // request, and itemDictionary with withData depends on that flag.
  int flags = SECRET_SEARCH_UNLOCK;
  if (all) flags |= SECRET_SEARCH_ALL;
  if (withData) flags |= SECRET_SEARCH_LOAD_SECRETS;
  Error error;
  ItemList found;
  found.list = secret_service_search_sync(m_service, itemSchema(), attributes.table,
                                          SecretSearchFlags(flags), nullptr, &error.error);
  if (error.error) return serviceFailure("cannot search the Secret Service", error.error);
  if (!found.list) return kZKeychainStatusItemNotFound;
  ZSmartPtr<ZMutableArray> items;
  ZMutableArray::create(items);
  for (GList* at = found.list; at; at = at->next) {
    ZSmartPtr<ZMutableDictionary> item;
    if (!itemDictionary(item, static_cast<SecretItem*>(at->data), withData)) {
      zLog(kTag, nullptr, 1, "the Secret Service gave no secret (the item is locked?)");
      // One missing secret fails the whole call. out is assigned only after the loop, so the
      // caller never gets a partial array.
      return kZKeychainStatusNotAvailable;
    }
    items->addObject(item);
    if (!all) break;
  }
  out = items;
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainSecretServiceStore::add(const ZDictionary* attributes) {
  followService();
  Table table;
  if (!addAttributes(table, attributes)) {
    zLog(kTag, nullptr, 1, "cannot store a text with NUL or a lone surrogate");
    return kZKeychainStatusParam;
  }
  // Microseconds to seconds with a fraction: 1500000 becomes 1.5. Dates given by the caller are
  // kept, and two missing ones get the same value.
  double now = g_get_real_time() / 1e6;
  for (const char* key : kDateKeys)
    if (!table.get(key)) table.set(key, dateText(now));
  bool clash = false;
  // Must come before the store call, because libsecret overwrites an item whose attributes match
  // instead of reporting a duplicate.
  int32_t status = findClash(m_service, table, {}, clash);
  if (status != kZKeychainStatusSuccess) return status;
  if (clash) return kZKeychainStatusDuplicateItem;

  SecretValue* value = newValue(attributes);
  Error error;
  gboolean stored = secret_service_store_sync(m_service, itemSchema(), table.table, nullptr,
                                              displayLabel(table).c_str(), value, nullptr,
                                              &error.error);
  secret_value_unref(value);
  if (!stored) return serviceFailure("cannot store an item in the Secret Service", error.error);
  return kZKeychainStatusSuccess;
}

// Works in stages: find the items, compute the new attributes of each, check all the new names,
// then write. A clash is thus found before any write, while a service failure during the writes
// returns at once and leaves the items already written changed.
int32_t ZKeychainSecretServiceStore::update(const ZDictionary* query,
                                            const ZDictionary* changes) {
  followService();
  Table attributes, changed;
  if (!addAttributes(attributes, query)) return kZKeychainStatusItemNotFound;
  // changed is filled only to test the texts. The tables that get written are built per item
  // below, where the result of addAttributes can be ignored because the same changes have passed
  // here.
  if (!addAttributes(changed, changes)) {
    zLog(kTag, nullptr, 1, "cannot store a text with NUL or a lone surrogate");
    return kZKeychainStatusParam;
  }
  Error error;
  ItemList found;
  found.list = secret_service_search_sync(
      m_service, itemSchema(), attributes.table,
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error.error);
  if (error.error) return serviceFailure("cannot search the Secret Service", error.error);
  if (!found.list) return kZKeychainStatusItemNotFound;

  // Every item's new attributes first, so that a clash changes nothing.
  std::vector<std::string> paths;
  std::vector<GHashTable*> updated;
  // Drops the table references on every way out. It is declared after the vector and so is
  // destroyed before it.
  struct Release {
    std::vector<GHashTable*>& tables;
    ~Release() {
      for (GHashTable* t : tables) g_hash_table_unref(t);
    }
  } release{updated};
  // Taken once, so all items of one update get the same "mdate".
  std::string now = dateText(g_get_real_time() / 1e6);
  for (GList* at = found.list; at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    paths.emplace_back(itemPath(item));
    Table own(secret_item_get_attributes(item));
    Table next;
    const SecretSchema* schema = itemSchema();
    // Carries over only what the schema declares. Other entries, such as the schema name that
    // libsecret adds itself, are left out and it is added again on writing.
    for (size_t i = 0; schema->attributes[i].name; ++i)
      if (const char* text = own.get(schema->attributes[i].name))
        next.set(schema->attributes[i].name, text);
    // The changes go over the old values: account "a", service "s" with the change service "t"
    // gives "a", "t". Keys not mentioned keep their value, so an update never removes an
    // attribute.
    addAttributes(next, changes);
    if (!hasKey(changes, "mdate")) next.set("mdate", now);
    // The extra reference keeps the table alive when next goes out of scope. The order is that of
    // found.list, which the write loop relies on for its index.
    updated.push_back(g_hash_table_ref(next.table));
  }
  for (size_t i = 0; i < updated.size(); ++i) {
    Table candidate(g_hash_table_ref(updated[i]));
    // findClash leaves out all items being updated, so clashes among them must be found here. If
    // "a"/"x" and "a"/"y" both get service "z", both become "a"/"z" and the second is a duplicate.
    for (size_t j = 0; j < i; ++j) {
      Table other(g_hash_table_ref(updated[j]));
      if (sameName(candidate, other)) return kZKeychainStatusDuplicateItem;
    }
    bool clash = false;
    // paths is complete by now, so an item that keeps its name does not clash with itself.
    int32_t status = findClash(m_service, candidate, paths, clash);
    if (status != kZKeychainStatusSuccess) return status;
    if (clash) return kZKeychainStatusDuplicateItem;
  }

  bool changeData = hasKey(changes, "data");
  size_t index = 0;
  for (GList* at = found.list; at; at = at->next, ++index) {
    auto* item = static_cast<SecretItem*>(at->data);
    Table next(g_hash_table_ref(updated[index]));
    Error failure;
    if (!secret_item_set_attributes_sync(item, itemSchema(), next.table, nullptr,
                                         &failure.error))
      return serviceFailure("cannot update an item in the Secret Service", failure.error);
    std::string label = displayLabel(next);
    gchar* current = secret_item_get_label(item);
    // The label follows the new attributes, and an unchanged one saves a call to the service.
    bool sameLabel = current && label == current;
    g_free(current);
    if (!sameLabel &&
        !secret_item_set_label_sync(item, label.c_str(), nullptr, &failure.error))
      return serviceFailure("cannot update an item in the Secret Service", failure.error);
    if (changeData) {
      SecretValue* value = newValue(changes);
      gboolean set = secret_item_set_secret_sync(item, value, nullptr, &failure.error);
      secret_value_unref(value);
      if (!set)
        return serviceFailure("cannot update an item in the Secret Service", failure.error);
    }
  }
  return kZKeychainStatusSuccess;
}

// Deletes every match. The first failure ends the loop, and the items deleted before it stay
// deleted.
int32_t ZKeychainSecretServiceStore::remove(const ZDictionary* query) {
  followService();
  Table attributes;
  if (!addAttributes(attributes, query)) return kZKeychainStatusItemNotFound;
  Error error;
  ItemList found;
  found.list = secret_service_search_sync(
      m_service, itemSchema(), attributes.table,
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error.error);
  if (error.error) return serviceFailure("cannot search the Secret Service", error.error);
  if (!found.list) return kZKeychainStatusItemNotFound;
  for (GList* at = found.list; at; at = at->next) {
    Error failure;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &failure.error))
      return serviceFailure("cannot delete an item from the Secret Service", failure.error);
  }
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainSecretServiceStore::copyInternetPasswordAttributes(ZSmartPtr<ZDictionary>& out,
                                                                    const ZString* server) {
  followService();
  if (!server) return kZKeychainStatusParam;
  std::string host;
  if (!serviceText(server, host)) return kZKeychainStatusItemNotFound;
  Table attributes;
  attributes.set("server", host);
  Error error;
  ItemList found;
  // Without SECRET_SEARCH_ALL one match at most comes back, so with several accounts on a server
  // the service's order decides which is used.
  found.list = secret_service_search_sync(m_service, SECRET_SCHEMA_COMPAT_NETWORK,
                                          attributes.table, SECRET_SEARCH_UNLOCK, nullptr,
                                          &error.error);
  if (error.error) return serviceFailure("cannot search the Secret Service", error.error);
  if (!found.list) return kZKeychainStatusItemNotFound;
  auto* item = static_cast<SecretItem*>(found.list->data);
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::dictionary(result);
  Table own(secret_item_get_attributes(item));
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, own.table);
  while (g_hash_table_iter_next(&it, &key, &value))
    setString(result, static_cast<const char*>(key), static_cast<const char*>(value));
  // Set after the attributes, so the item's visible label replaces an attribute that is also
  // called "label".
  gchar* label = secret_item_get_label(item);
  if (label) setString(result, "label", label);
  g_free(label);
  out = result.get();
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainSecretServiceStore::copyInternetPasswordData(ZSmartPtr<ZData>& out,
                                                              const ZString* account,
                                                              const ZString* server) {
  followService();
  if (!server) return kZKeychainStatusParam;
  std::string host, user;
  if (!serviceText(server, host) || (account && !serviceText(account, user)))
    return kZKeychainStatusItemNotFound;
  Table attributes;
  attributes.set("server", host);
  // Without an account the search goes by server alone and may return the password of any user
  // there.
  if (account) attributes.set("user", user);
  Error error;
  ItemList found;
  found.list = secret_service_search_sync(
      m_service, SECRET_SCHEMA_COMPAT_NETWORK, attributes.table,
      SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error.error);
  if (error.error) return serviceFailure("cannot search the Secret Service", error.error);
  if (!found.list) return kZKeychainStatusItemNotFound;
  SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(found.list->data));
  // A secret that was not loaded is reported as not found here, whereas copyMatching gives
  // kZKeychainStatusNotAvailable.
  if (!value) return kZKeychainStatusItemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes, length);
  secret_value_unref(value);
  out = data;
  return kZKeychainStatusSuccess;
}
