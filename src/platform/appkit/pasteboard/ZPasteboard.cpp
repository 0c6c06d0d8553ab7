#include "platform/appkit/pasteboard/ZPasteboard.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"

Z_CLASS_NAME_DEF(ZPasteboard);

namespace {

const char kTag[] = "Pasteboard";
const char kUTF8Text[] = "text/plain;charset=utf-8";
constexpr gsize kChunk = 64 * 1024;

// One read in flight. The waiter and GIO's callbacks share it: a waiter
// that gives up cancels the read, and the callbacks finish with the state
// alone.
struct Read {
  GCancellable* cancellable = g_cancellable_new();
  GInputStream* stream = nullptr;
  std::string bytes;
  char* text = nullptr;
  bool done = false;
  bool tooLarge = false;
  ZResult result = kZResultFail;
  ~Read() {
    if (stream) g_object_unref(stream);
    g_free(text);
    g_object_unref(cancellable);
  }
};
using ReadPtr = std::shared_ptr<Read>;

void finish(Read& read, ZResult result) {
  read.result = result;
  read.done = true;
}

void chunkRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadPtr> holder(static_cast<ReadPtr*>(data));
  Read& read = **holder;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  if (!chunk) {
    finish(read, kZResultFail);
    return;
  }
  gsize size = 0;
  const void* bytes = g_bytes_get_data(chunk, &size);
  if (size == 0) {
    g_bytes_unref(chunk);
    finish(read, kZResultOK);
    return;
  }
  if (read.bytes.size() + size > ZPasteboard::kMaxItemSize) {
    g_bytes_unref(chunk);
    read.tooLarge = true;
    finish(read, kZResultFail);
    return;
  }
  read.bytes.append(static_cast<const char*>(bytes), size);
  g_bytes_unref(chunk);
  g_input_stream_read_bytes_async(read.stream, kChunk, G_PRIORITY_DEFAULT, read.cancellable,
                                  chunkRead, holder.release());
}

void streamOpened(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadPtr> holder(static_cast<ReadPtr*>(data));
  Read& read = **holder;
  read.stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
  if (!read.stream) {
    finish(read, kZResultFail);
    return;
  }
  g_input_stream_read_bytes_async(read.stream, kChunk, G_PRIORITY_DEFAULT, read.cancellable,
                                  chunkRead, holder.release());
}

void textRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadPtr> holder(static_cast<ReadPtr*>(data));
  Read& read = **holder;
  read.text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
  finish(read, read.text ? kZResultOK : kZResultFail);
}

// Waits for the read; a read that does not end in time is cancelled.
ZResult await(const ReadPtr& read, double seconds) {
  ZMainThreadLoop::runUntil([&read] { return read->done; }, seconds, true);
  if (read->done) return read->result;
  g_cancellable_cancel(read->cancellable);
  return kZResultTimeout;
}

std::string typeName(const ZString* type) { return type ? type->UTF8String() : std::string(); }

}  // namespace

void ZPasteboard::general(ZSmartPtr<ZPasteboard>& out) {
  ZAssertMainThread();
  out = nullptr;
  GdkDisplay* display = gtk_is_initialized() ? gdk_display_get_default() : nullptr;
  if (!display) return;
  // One object per display's clipboard, kept for the process: the
  // clipboard itself lives as long as the display.
  static ZPasteboard* shared = nullptr;
  static GdkClipboard* sharedClipboard = nullptr;
  GdkClipboard* clipboard = gdk_display_get_clipboard(display);
  if (!shared || sharedClipboard != clipboard) {
    shared = new ZPasteboard(clipboard);
    shared->retain();
    sharedClipboard = clipboard;
  }
  out = shared;
}

ZPasteboard::ZPasteboard(GdkClipboard* clipboard)
    : m_clipboard(GDK_CLIPBOARD(g_object_ref(clipboard))) {
  ZMutableArray::create(m_itemTypes);
  ZMutableArray::create(m_itemData);
  m_handler = g_signal_connect(m_clipboard, "changed", G_CALLBACK(&ZPasteboard::changed), this);
}

ZPasteboard::~ZPasteboard() {
  g_signal_handler_disconnect(m_clipboard, m_handler);
  g_object_unref(m_clipboard);
}

void ZPasteboard::changed(GdkClipboard* clipboard, void* self) {
  auto* pasteboard = static_cast<ZPasteboard*>(self);
  // GTK tells of another program's copy first with no types, then once or
  // more with the same types as it learns them; that is one change, and it
  // counts once its types are known. Each write of this program's own is
  // one change.
  std::string state;
  const bool local = gdk_clipboard_is_local(clipboard);
  gsize count = 0;
  const char* const* mimeTypes =
      gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(clipboard), &count);
  for (gsize i = 0; mimeTypes && i < count; ++i) state.append(mimeTypes[i]).push_back('\n');
  const bool repeated = !local && state == pasteboard->m_lastForeignTypes;
  pasteboard->m_lastForeignTypes = local ? std::string() : state;
  if (!local && (state.empty() || repeated)) return;
  ++pasteboard->m_changeCount;
  // Told from the main loop's default mode: never inside GTK's signal, and
  // never inside the modal loop of a read, whose caller must not see the
  // clipboard change under it.
  pasteboard->retain();
  ZMainThreadLoop::perform(
      [pasteboard] {
        pasteboard->m_changedList.invoke(pasteboard);
        pasteboard->release();
      },
      false, ZMainThreadLoop::kDefaultMode);
}

void ZPasteboard::types(ZSmartPtr<ZArray>& out) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  gsize count = 0;
  const char* const* mimeTypes =
      gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(m_clipboard), &count);
  for (gsize i = 0; mimeTypes && i < count; ++i) {
    // X11 owners also name targets that are no data types ("TARGETS").
    if (!std::strchr(mimeTypes[i], '/')) continue;
    ZSmartPtr<ZString> type;
    ZString::stringWithUTF8String(type, mimeTypes[i]);
    list->addObject(type);
  }
  out = list.get();
}

bool ZPasteboard::hasType(const char* type) {
  ZAssertMainThread();
  return type && gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(m_clipboard), type);
}

ZResult ZPasteboard::dataForType(ZSmartPtr<ZData>& out, const char* type, double seconds) {
  ZAssertMainThread();
  out = nullptr;
  if (!hasType(type)) return kZResultNotFound;
  ReadPtr read = std::make_shared<Read>();
  const char* mimeTypes[] = {type, nullptr};
  gdk_clipboard_read_async(m_clipboard, mimeTypes, G_PRIORITY_DEFAULT, read->cancellable,
                           streamOpened, new ReadPtr(read));
  const ZResult result = await(read, seconds);
  if (result != kZResultOK) {
    zLog(kTag, this, 2, "reading [%s] failed: %s.", type,
         read->tooLarge ? "too large" : resultCodeText(result));
    return result;
  }
  ZData::dataWithBytes(out, read->bytes.data(), read->bytes.size());
  return kZResultOK;
}

ZResult ZPasteboard::string(ZSmartPtr<ZString>& out, double seconds) {
  ZAssertMainThread();
  out = nullptr;
  // GTK would convert other data to text as well; only text is text here.
  bool offered = false;
  gsize count = 0;
  const char* const* mimeTypes =
      gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(m_clipboard), &count);
  for (gsize i = 0; mimeTypes && i < count && !offered; ++i)
    offered = g_str_has_prefix(mimeTypes[i], "text/plain");
  if (!offered) return kZResultNotFound;
  ReadPtr read = std::make_shared<Read>();
  gdk_clipboard_read_text_async(m_clipboard, read->cancellable, textRead, new ReadPtr(read));
  const ZResult result = await(read, seconds);
  if (result != kZResultOK) return result;
  ZString::stringWithUTF8String(out, read->text);
  return out ? kZResultOK : kZResultFail;
}

void ZPasteboard::clearContents() {
  ZAssertMainThread();
  m_itemTypes->removeAllObjects();
  m_itemData->removeAllObjects();
  publish();
}

ZResult ZPasteboard::setItems(const ZArray* types, const ZArray* data) {
  ZAssertMainThread();
  const uint64_t count = types ? types->count() : 0;
  if (count != (data ? data->count() : 0)) return kZResultFail;
  ZSmartPtr<ZMutableArray> itemTypes, itemData;
  ZMutableArray::create(itemTypes);
  ZMutableArray::create(itemData);
  for (uint64_t i = 0; i < count; ++i) {
    auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
    auto* bytes = zCast<ZData>(data->objectAtIndexUnretained(i));
    const std::string name = typeName(type);
    if (!bytes || name.find('/') == std::string::npos || bytes->length() > kMaxItemSize)
      return kZResultFail;
    ZSmartPtr<ZData> copy;
    ZData::dataWithBytes(copy, bytes->bytes(), bytes->length());
    bool replaced = false;
    for (uint64_t j = 0; j < itemTypes->count() && !replaced; ++j) {
      if (typeName(zCast<ZString>(itemTypes->objectAtIndexUnretained(j))) != name) continue;
      itemData->replaceObjectAtIndex(j, copy);
      replaced = true;
    }
    if (replaced) continue;
    itemTypes->addObject(type);
    itemData->addObject(copy);
  }
  m_itemTypes = itemTypes;
  m_itemData = itemData;
  publish();
  return kZResultOK;
}

ZResult ZPasteboard::setDataForType(const ZData* data, const char* type) {
  ZAssertMainThread();
  if (!data || !type) return kZResultFail;
  ZSmartPtr<ZMutableArray> types, items;
  ZMutableArray::arrayWithArray(types, m_itemTypes);
  ZMutableArray::arrayWithArray(items, m_itemData);
  ZSmartPtr<ZString> name;
  ZString::stringWithUTF8String(name, type);
  types->addObject(name);
  items->addObject(const_cast<ZData*>(data));
  return setItems(types, items);
}

ZResult ZPasteboard::setString(const ZString* text) {
  ZAssertMainThread();
  if (!text) return kZResultFail;
  const char* utf8 = text->UTF8String();
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, utf8, std::strlen(utf8));
  ZSmartPtr<ZMutableArray> types, items;
  ZMutableArray::create(types);
  ZMutableArray::create(items);
  ZSmartPtr<ZString> type;
  ZString::stringWithUTF8String(type, kUTF8Text);
  types->addObject(type);
  items->addObject(data);
  return setItems(types, items);
}

void ZPasteboard::publish() {
  std::vector<GdkContentProvider*> providers;
  for (uint64_t i = 0; i < m_itemTypes->count(); ++i) {
    const std::string type = typeName(zCast<ZString>(m_itemTypes->objectAtIndexUnretained(i)));
    auto* data = zCast<ZData>(m_itemData->objectAtIndexUnretained(i));
    if (type == kUTF8Text) {
      // As a string, so that GTK also serves the other text forms
      // (UTF8_STRING, STRING, text/plain) that readers ask for.
      const std::string text(reinterpret_cast<const char*>(data->bytes()), data->length());
      providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, text.c_str()));
      continue;
    }
    GBytes* bytes = g_bytes_new(data->bytes(), data->length());
    providers.push_back(gdk_content_provider_new_for_bytes(type.c_str(), bytes));
    g_bytes_unref(bytes);
  }
  // Emptied, the clipboard stays ours with nothing offered: handing GTK
  // no content gives the selection up, and the X server's news of that
  // can arrive after a following claim, which GTK then takes for
  // another client's: it stops answering readers.
  GdkContentProvider* content = gdk_content_provider_new_union(providers.data(), providers.size());
  gdk_clipboard_set_content(m_clipboard, content);
  g_object_unref(content);
}
