// The desktop clipboard in the shape of a pasteboard: an ordered set of
// typed data items (types are MIME types such as "text/plain;charset=utf-8"
// or "image/png"), a change count, and a list told of every change. It
// stands on the display's GdkClipboard (the X11 CLIPBOARD selection, or
// Wayland's); what the pasteboard itself offers is served by GTK from the
// items kept here.
//
// Reading another program's data is asynchronous underneath: dataForType()
// waits for it in a modal loop of the main thread (ZMainThreadLoop), so
// only common-mode work runs meanwhile, and gives up after its time-out.
//
// Threading: main thread only. The change list is called on the main
// thread from a post of the default mode, after GTK's signal and outside
// any modal loop, with no lock held (the object has none).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

typedef struct _GdkClipboard GdkClipboard;

class ZArray;
class ZData;
class ZMutableArray;
class ZString;

class ZPasteboard : public ZObject {
  Z_DECLARE_CLASS(ZPasteboard, ZObject)

 public:
  // (pasteboard): the content changed, by this program or another one.
  using ChangeList = ZSelectorList<ZPasteboard*>;

  // The display's clipboard, one object per process; null while GTK has no
  // display.
  static void general(ZSmartPtr<ZPasteboard>& out);
  ~ZPasteboard() override;

  // Goes up by one at every change of the content: each write here, and
  // each copy of another program once its types are known.
  int64_t changeCount() const { return m_changeCount; }
  ChangeList& changedList() { return m_changedList; }

  // The types offered now, in the owner's order; empty when nothing is.
  void types(ZSmartPtr<ZArray>& out);
  bool hasType(const char* type);
  // The data of one type. kZResultOK with the data (possibly empty);
  // kZResultNotFound when the type is not offered; kZResultTimeout when
  // the owner did not answer in time; kZResultFail otherwise.
  ZResult dataForType(ZSmartPtr<ZData>& out, const char* type, double seconds = kReadTimeout);
  // Text of the clipboard, converted from any plain-text type offered;
  // kZResultNotFound when none is.
  ZResult string(ZSmartPtr<ZString>& out, double seconds = kReadTimeout);

  // Takes the clipboard with no items.
  void clearContents();
  // Replaces the content by the items (the data of each type, in order) as
  // one change; a type given twice keeps its last data. kZResultFail, with
  // the content unchanged, for an item without data, a type that is no
  // MIME type, or data too large.
  ZResult setItems(const ZArray* types, const ZArray* data);
  // Adds (or replaces) the item of that type and offers every item held:
  // one change per call.
  ZResult setDataForType(const ZData* data, const char* type);
  // clearContents() and one text item.
  ZResult setString(const ZString* text);

  // Longer than any local owner needs, short enough for a user to wait.
  static constexpr double kReadTimeout = 5.0;
  // Items larger than this are neither read nor offered.
  static constexpr uint64_t kMaxItemSize = 256ull * 1024 * 1024;

 private:
  explicit ZPasteboard(GdkClipboard* clipboard);
  void publish();
  static void changed(GdkClipboard* clipboard, void* self);

  GdkClipboard* m_clipboard;  // the display's; a reference is held
  ZSmartPtr<ZMutableArray> m_itemTypes;
  ZSmartPtr<ZMutableArray> m_itemData;
  int64_t m_changeCount = 0;
  // The types of another program's offer last told of by GTK, one per line.
  std::string m_lastForeignTypes;
  unsigned long m_handler = 0;
  ChangeList m_changedList;
};
