/*
 * Carries drags both ways between the local desktop and a remote session. For a drag coming in,
 * GTK's drop signals are turned into enter, update, exit and perform steps: entering fills the
 * remote drag's clipboard and starts the drop, updates move the remote pointer with its button
 * held, and releasing that button finishes it. For a drag going out, the session first stores
 * either clipboard contents or remote file paths, and mouseDraggedOutside() later starts a GTK
 * drag from them. m_isDNDActive gates the incoming steps, and m_dropEnterPending marks an entry
 * whose content has not been read yet. Points use a bottom-left origin, so y is flipped at the GTK
 * border.
 */
#include "viewer/view/HVViewerDragAndDrop.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>

#include "app/control/HVServerConnectionController.h"
#include "clipboard/model/HVClipboard.h"
#include "connection/HVRemoteConnection.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "settings/RFBSettings.h"
#include "viewer/view/HVGdkTexture.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/MHVAppleRFBFeatures.h"

namespace {

constexpr char kTag[] = "ViewerOpenGLView";

ZSmartPtr<ZString> zstring(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text.c_str());
  return out;
}

// The local path of a file URL string ("file:///tmp/a.txt"); the string
// itself when it is no URL.
std::string pathOfURL(const std::string& url) {
  if (url.rfind("file:", 0) != 0) return url;
  gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
  // A file: string that GLib cannot convert gives an empty path, which setRemoteFilePaths() leaves
  // out of its list.
  if (!path) return std::string();
  std::string out = path;
  g_free(path);
  return out;
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of the last path component; empty without one.
std::string extensionOf(const std::string& path) {
  const std::string name = lastComponent(path);
  const size_t dot = name.find_last_of('.');
  // The part after the last dot: "/tmp/a.tar.gz" gives "gz". A dot in first place marks a hidden
  // file, not an extension, so ".profile" gives an empty string.
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

}  // namespace

// The GTK side: the drop target and the local drag out.
struct HVViewerDragAndDrop::Gtk {
  static HVViewerDragAndDrop* view(gpointer data) {
    return static_cast<HVViewerDragAndDrop*>(data);
  }
  static ZPoint viewPoint(HVViewerDragAndDrop* self, double x, double y) {
    // GTK counts y from the top and the view's points count from the bottom: in a view 600 high, y
    // = 10 becomes 590. beginLocalDrag() undoes the same flip.
    return ZPoint{x, self->m_host.dragViewSize().height - y};
  }
  // Turns a GTK value into the content of a drop; false means there is no value yet or its type is
  // not handled. File paths and typed data are alternatives: as soon as one file in the list has a
  // local path, links in the same list are left out, and data stays empty.
  static bool contentOf(const GValue* value, DropContent& out) {
    out = DropContent();
    if (!value) return false;
    if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
      auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
      GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
      std::string firstURL;
      for (GSList* f = files; f; f = f->next) {
        if (gchar* path = g_file_get_path(G_FILE(f->data))) {
          out.filePaths.emplace_back(path);
          g_free(path);
        } else if (firstURL.empty()) {
          gchar* uri = g_file_get_uri(G_FILE(f->data));
          if (uri) firstURL = uri;
          g_free(uri);
        }
      }
      // Frees the list's nodes but not the files, which still belong to the GdkFileList inside the
      // value.
      g_slist_free(files);
      // A link (a web address) rather than local files: it goes as a URL
      // and as its text.
      if (out.filePaths.empty() && !firstURL.empty()) {
        out.data.emplace_back(HVClipboard::kURL, firstURL);
        out.data.emplace_back(HVClipboard::kUTF8Text, firstURL);
      }
      return true;
    }
    if (G_VALUE_HOLDS(value, G_TYPE_STRING)) {
      const char* text = g_value_get_string(value);
      // A null string still counts as content and is passed on as empty text.
      out.data.emplace_back(HVClipboard::kUTF8Text, text ? text : "");
      return true;
    }
    return false;
  }
  static GdkDragAction actionOf(int32_t operation) {
    // Copy is the one action the drop target was created with, so anything accepted maps to it; 0
    // tells GTK that the drop is refused at this point.
    return operation == kDragNone ? static_cast<GdkDragAction>(0) : GDK_ACTION_COPY;
  }
  // The content arrives after the pointer: the drop starts on the server
  // once it is known.
  static void startWhenLoaded(GtkDropTarget* target, HVViewerDragAndDrop* self) {
    // Called from the enter, motion and value signals, whichever finds the content first. While
    // the value is missing the flag stays set and the next signal tries again; once content is
    // read it is cleared before draggingEntered(), so a refused start is not repeated on each
    // motion.
    if (!self->m_dropEnterPending) return;
    DropContent content;
    if (!contentOf(gtk_drop_target_get_value(target), content)) return;
    self->m_dropEnterPending = false;
    self->draggingEntered(content);
  }
  static GdkDragAction entered(GtkDropTarget* target, double x, double y, gpointer data) {
    HVViewerDragAndDrop* self = view(data);
    self->m_dropEnterPending = true;
    self->m_dropPointer = viewPoint(self, x, y);
    startWhenLoaded(target, self);
    // The result of draggingEntered() is not needed here: draggingUpdated() answers kDragNone
    // unless the start succeeded and set m_isDNDActive.
    return actionOf(self->draggingUpdated(self->m_dropPointer));
  }
  // Loaded while the pointer rests: the drag's source learns at once that
  // the drop is now taken.
  static void loaded(GtkDropTarget* target, GParamSpec*, gpointer data) {
    HVViewerDragAndDrop* self = view(data);
    GdkDrop* drop = gtk_drop_target_get_current_drop(target);
    // The value property can also change with no drop under way or after the entry was handled;
    // both cases are ignored so that one entry starts one drop.
    if (!drop || !self->m_dropEnterPending) return;
    startWhenLoaded(target, self);
    const GdkDragAction action = actionOf(self->draggingUpdated(self->m_dropPointer));
    // A property notification has no return value to carry the action, unlike enter and motion, so
    // the status is sent to the drop explicitly.
    gdk_drop_status(drop, action, action);
  }
  static GdkDragAction moved(GtkDropTarget* target, double x, double y, gpointer data) {
    HVViewerDragAndDrop* self = view(data);
    self->m_dropPointer = viewPoint(self, x, y);
    startWhenLoaded(target, self);
    return actionOf(self->draggingUpdated(self->m_dropPointer));
  }
  static void left(GtkDropTarget*, gpointer data) {
    HVViewerDragAndDrop* self = view(data);
    self->m_dropEnterPending = false;
    self->draggingExited();
  }
  static gboolean dropped(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
    HVViewerDragAndDrop* self = view(data);
    self->m_dropEnterPending = false;
    // Dropped before the content was known: the drop starts now.
    if (!self->isDropActive()) {
      DropContent content;
      if (!contentOf(value, content)) return FALSE;
      self->draggingEntered(content);
      // Still inactive after the attempt means that the session refused the start, for example
      // while observing. FALSE tells GTK that the drop was not taken.
      if (!self->isDropActive()) return FALSE;
    }
    // Sends the final position and stores it in m_lastDropPoint, which performDragOperation()
    // reads next; the two calls must stay in this order.
    self->draggingUpdated(viewPoint(self, x, y));
    return self->performDragOperation();
  }

  static void dragEnded(GdkDrag* drag, gpointer data) {
    HVViewerDragAndDrop* self = view(data);
    // Disconnecting first keeps the other ending signal of the same drag from arriving here again,
    // which would release the reference twice. Both "cancel" and "dnd-finished" end in this
    // method.
    g_signal_handlers_disconnect_by_data(drag, data);
    // beginLocalDrag() may already have replaced the drag, so the member is cleared when it still
    // names this one. The unref below gives up the reference that gdk_drag_begin() returned.
    if (self->m_localDrag == drag) self->m_localDrag = nullptr;
    g_object_unref(drag);
    self->draggingSessionEnded();
  }
  static void dragCancelled(GdkDrag* drag, GdkDragCancelReason, gpointer data) {
    dragEnded(drag, data);
  }
};

HVViewerDragAndDrop::HVViewerDragAndDrop(Host& host) : m_host(host) {}

HVViewerDragAndDrop::~HVViewerDragAndDrop() {
  if (m_dropTarget) g_signal_handlers_disconnect_by_data(m_dropTarget, this);
  // A drag out still running reports to nobody.
  forgetLocalDrag();
}

// Drops our handlers and our reference, without calling draggingSessionEnded(). The handlers must
// go first, since they carry a raw pointer to this object.
void HVViewerDragAndDrop::forgetLocalDrag() {
  if (!m_localDrag) return;
  g_signal_handlers_disconnect_by_data(m_localDrag, this);
  g_object_unref(m_localDrag);
  m_localDrag = nullptr;
}

GtkEventController* HVViewerDragAndDrop::install(GtkWidget* area) {
  ZAssertMainThread();
  GType types[] = {GDK_TYPE_FILE_LIST, G_TYPE_STRING};
  // Created without a type because the constructor takes just one; the call below sets both
  // accepted types.
  GtkDropTarget* target = gtk_drop_target_new(G_TYPE_INVALID, GDK_ACTION_COPY);
  gtk_drop_target_set_gtypes(target, types, G_N_ELEMENTS(types));
  // Preloading makes GTK read the content while the pointer is still hovering. Without it the
  // value would stay empty until the drop, and the remote side could not follow the drag.
  gtk_drop_target_set_preload(target, TRUE);
  g_signal_connect(target, "enter", G_CALLBACK(Gtk::entered), this);
  g_signal_connect(target, "motion", G_CALLBACK(Gtk::moved), this);
  g_signal_connect(target, "leave", G_CALLBACK(Gtk::left), this);
  g_signal_connect(target, "drop", G_CALLBACK(Gtk::dropped), this);
  g_signal_connect(target, "notify::value", G_CALLBACK(Gtk::loaded), this);
  m_dropTarget = GTK_EVENT_CONTROLLER(target);
  // The widget takes over the reference to the controller here. m_dropTarget is a borrowed pointer
  // that the destructor uses to disconnect the handlers, so the controller must still exist at
  // that time.
  gtk_widget_add_controller(area, m_dropTarget);
  return m_dropTarget;
}

MHVAppleRFBFeatures* HVViewerDragAndDrop::appleFeatures() const {
  HVServerConnectionController* controller = m_host.dragController();
  return controller ? controller->appleFeatures() : nullptr;
}

// ---- Drop in ----

int32_t HVViewerDragAndDrop::draggingEntered(const DropContent& content) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "DROP IN: enter.");
  if (m_host.dragObserving()) return kDragNone;
  ZSmartPtr<MHVAppleRFBFeatures> features(appleFeatures());
  if (!features) return kDragNone;
  std::string types = content.filePaths.empty() ? "" : "files";
  for (const auto& [type, bytes] : content.data) types += (types.empty() ? "" : ", ") + type;
  zLog(kTag, this, 3, "DROP IN: pboard types: %s.", types.c_str());
  if (!content.filePaths.empty()) zLog(kTag, this, 3, "DROP IN: have files in pasteboard.");
  ZSmartPtr<HVAppleDrag> drag;
  features->appleDrag(drag);
  HVClipboard* clipboard = drag ? drag->clipboard() : nullptr;
  if (!clipboard) return kDragNone;
  // Emptied before filling, so that nothing from an earlier drag travels with this one. The
  // clipboard has to be complete before startDrop() below.
  clipboard->clear();
  if (!content.filePaths.empty()) {
    ZSmartPtr<ZMutableArray> paths;
    ZMutableArray::create(paths);
    for (const std::string& path : content.filePaths) paths->addObject(zstring(path).get());
    clipboard->setFilePaths(paths.get());
  } else {
    ZSmartPtr<ZMutableDictionary> all;
    ZMutableDictionary::dictionary(all);
    // Builds a dictionary of dictionaries: each type maps to an entry whose "data" key holds the
    // bytes. The length comes from the string's size, so the text "hi" is stored as 2 bytes with
    // no terminator.
    for (const auto& [type, bytes] : content.data) {
      ZSmartPtr<ZData> data;
      ZData::dataWithBytes(data, bytes.data(), bytes.size());
      ZSmartPtr<ZMutableDictionary> entry;
      ZMutableDictionary::dictionary(entry);
      entry->setObjectForKey(data.get(), zstring("data").get());
      all->setObjectForKey(entry.get(), zstring(type).get());
    }
    clipboard->setFromDictionary(all.get(), false);
  }
  const ZResult started = features->startDrop();
  if (started != kZResultOK) {
    zLog(kTag, this, 2, "DROP IN: startDrop returns %d.", static_cast<int>(started));
    return kDragNone;
  }
  zLog(kTag, this, 2, "DROP IN: started.");
  // Set after startDrop() has succeeded and not before: until then updates, exits and button
  // events for this drag must not reach the server.
  m_isDNDActive = true;
  return kDragGeneric;
}

int32_t HVViewerDragAndDrop::draggingUpdated(const ZPoint& point) {
  ZAssertMainThread();
  HVGLRenderer* renderer = m_host.dragRenderer();
  // Without a renderer the point cannot be mapped to the remote screen, so the drop is refused for
  // this position; the drop itself stays active and a later update can succeed.
  if (m_host.dragObserving() || !m_isDNDActive || !renderer) return kDragNone;
  const ZIntPoint remote = renderer->viewPointToScreenPoint(point);
  // The remote pointer follows with its left button held.
  if (HVServerConnectionController* controller = m_host.dragController())
    controller->sendPointerEvent(1, remote.x, remote.y, true);
  m_host.dragMovedRemotePointer(remote);
  m_lastDropPoint = point;
  return kDragGeneric;
}

void HVViewerDragAndDrop::draggingExited() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "DROP IN: exit.");
  // Also the way out after a completed drop: performDragOperation() has cleared the flag by then,
  // so a leave that follows it does not cancel what was just dropped.
  if (m_host.dragObserving() || !m_isDNDActive) return;
  // Must come before the button is released. The release is what completes a drop on the server,
  // so the server has to know first that this one carries no data.
  if (MHVAppleRFBFeatures* features = appleFeatures())
    ignoreResult(features->sendDropWithoutData(),
                 "a drop the session cannot send now is dropped; a broken link ends it");
  releaseRemoteButton();
  m_isDNDActive = false;
}

bool HVViewerDragAndDrop::performDragOperation() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "DROP IN: perform.");
  m_isDNDActive = false;
  // Entered where the drop is: entering at the corner would move the
  // remote pointer there before the release, and drop in the corner.
  m_host.dragEnteredAt(m_lastDropPoint);
  // The release at the drop's place completes the drop on the server.
  releaseRemoteButton();
  return true;
}

// Sends a pointer event with no buttons at the controller's last position, so whoever needs the
// release at a certain place must move the pointer there first. Does nothing without a controller.
void HVViewerDragAndDrop::releaseRemoteButton() {
  HVServerConnectionController* controller = m_host.dragController();
  if (controller) controller->sendPointerEvent(0, controller->lastX(), controller->lastY(), true);
}

// ---- Drag out ----

void HVViewerDragAndDrop::setDragPasteboard(HVClipboard* contents, ZBitmap* image) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "setting drag pboard and image.");
  if (!image) zLog(kTag, this, 3, "setting default drag image.");
  m_dragPasteboard = contents;
  m_dragImage = image;
  // Contents and file paths exclude each other: each of the two setters clears what the other
  // stored, so mouseDraggedOutside() finds one kind of drag at most.
  m_remoteFilePaths.clear();
  m_host.dragPostStep();
}

void HVViewerDragAndDrop::setRemoteFilePaths(const std::vector<std::string>& urls, ZBitmap* image) {
  ZAssertMainThread();
  std::string list;
  for (const std::string& url : urls) list += (list.empty() ? "" : ", ") + url;
  zLog(kTag, this, 3, "setting remote file paths to %s.", list.c_str());
  m_dragPasteboard = nullptr;
  m_dragImage = image;
  m_remoteFilePaths.clear();
  for (const std::string& url : urls) {
    const std::string path = pathOfURL(url);
    if (!path.empty()) m_remoteFilePaths.push_back(path);
  }
  m_host.dragPostStep();
}

// Walks from the controller through its connection to the live settings. A missing link in that
// chain, or settings that are not RFBSettings, counts as no file transfer.
bool HVViewerDragAndDrop::fileTransferAvailable() const {
  HVServerConnectionController* controller = m_host.dragController();
  if (!controller) return false;
  ZSmartPtr<HVRemoteConnection> connection;
  controller->remoteConnection(connection);
  if (!connection) return false;
  ZSmartPtr<RFBServerSettings> settings;
  connection->liveSettings(settings);
  auto* vnc = zCast<RFBSettings>(settings.get());
  return vnc && vnc->isFileTransferAvailable();
}

// Starts the local drag for whatever the session has stored, and then clears it, so further drag
// events outside do not start a second one. With nothing stored it does nothing.
void HVViewerDragAndDrop::mouseDraggedOutside(const ZPoint& point) {
  ZAssertMainThread();
  // The first drag event outside only notes the exit.
  if (m_dragWasInView) {
    m_dragWasInView = false;
    return;
  }
  if (m_dragPasteboard) {
    zLog(kTag, this, 3, "starting Cocoa clipboard drag session.");
    // Must run before the two members are cleared, because it reads the text from m_dragPasteboard
    // and the icon from m_dragImage.
    beginLocalDrag("contents", point);
    m_dragPasteboard = nullptr;
    m_dragImage = nullptr;
    return;
  }
  if (m_remoteFilePaths.empty()) return;
  if (fileTransferAvailable()) {
    zLog(kTag, this, 3, "starting Cocoa file drag session.");
    // Collects each extension once, in order of first appearance: a.txt, b.pdf and c.txt give
    // "txt" and "pdf". Files without one add a single empty entry.
    m_lastDragExtensions.clear();
    for (const std::string& path : m_remoteFilePaths) {
      const std::string extension = extensionOf(path);
      if (std::find(m_lastDragExtensions.begin(), m_lastDragExtensions.end(), extension) ==
          m_lastDragExtensions.end())
        m_lastDragExtensions.push_back(extension);
    }
    // Copied before the drag begins, since namesOfPromisedFilesDroppedAtDestination() reads this
    // list during beginLocalDrag(), while m_remoteFilePaths is cleared below whatever the outcome.
    m_draggedRemoteFilePaths = m_remoteFilePaths;
    beginLocalDrag("files", point);
  } else {
    zLog(kTag, this, 3, "FT not supported by server, inform user.");
    beginLocalDrag("unavailable", point);
  }
  m_remoteFilePaths.clear();
  m_dragImage = nullptr;
}

// Asks the session to fetch the dragged files into the folder and returns their local names. The
// names are derived from the remote paths, not read from the folder, so they are known before the
// files have arrived. The list is cleared at the end: a second call returns nothing until another
// file drag is prepared.
std::vector<std::string> HVViewerDragAndDrop::namesOfPromisedFilesDroppedAtDestination(
    const std::string& folder) {
  ZAssertMainThread();
  std::vector<std::string> names;
  ZSmartPtr<ZMutableArray> remote;
  ZMutableArray::create(remote);
  for (const std::string& path : m_draggedRemoteFilePaths) {
    names.push_back(lastComponent(path));
    remote->addObject(zstring(path).get());
  }
  if (MHVAppleRFBFeatures* features = appleFeatures())
    ignoreResult(features->retrieveFiles(remote.get(), zstring(folder).get()),
                 "the transfer reports its outcome through its progress list");
  m_draggedRemoteFilePaths.clear();
  return names;
}

void HVViewerDragAndDrop::removeDragFolders() {
  ZAssertMainThread();
  for (const std::string& folder : m_dragFolders) {
    std::error_code failed;
    // Links inside are removed, never followed.
    std::filesystem::remove_all(folder, failed);
    if (failed)
      zLog(kTag, this, 1, "could not remove %s: %s.", folder.c_str(), failed.message().c_str());
  }
  m_dragFolders.clear();
}

void HVViewerDragAndDrop::draggingSessionEnded() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "DRAG OUT: Cocoa dragging session ended.");
  m_isDNDActive = false;
  // The remote side may still hold the button from the drag that left the view; without this
  // release it would go on dragging.
  releaseRemoteButton();
}

void HVViewerDragAndDrop::beginLocalDrag(const char* kind, const ZPoint& point) {
  // Recorded before the early returns below, so the kind and the count cover requests that find no
  // surface or pointer device as well.
  m_lastDragOut = kind;
  ++m_dragOutsStarted;
  GtkWidget* area = m_host.dragWidget();
  GtkNative* native = area ? gtk_widget_get_native(area) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface) return;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(area)));
  if (!pointer) return;
  GdkContentProvider* content = nullptr;
  const std::string what = kind;
  if (what == "contents") {
    ZSmartPtr<ZString> text;
    m_dragPasteboard->text(text);
    // GLib copies the string into the provider's value, so the text may be freed at the end of
    // this block. Without text the drag still runs, with an empty provider.
    content = text ? gdk_content_provider_new_typed(G_TYPE_STRING, text->UTF8String())
                   : gdk_content_provider_new_union(nullptr, 0);
  } else if (what == "files") {
    // GTK has no promised files: the files are fetched into a folder of
    // their own as the drag starts, and the drag carries them from there.
    gchar* folder = g_dir_make_tmp("wendrow-drag-XXXXXX", nullptr);
    if (!folder) return;
    // The receiver copies from there after the drop, perhaps late: the
    // folder goes when the view does.
    m_dragFolders.push_back(folder);
    const std::vector<std::string> names = namesOfPromisedFilesDroppedAtDestination(folder);
    GSList* files = nullptr;
    for (const std::string& name : names) {
      gchar* path = g_build_filename(folder, name.c_str(), nullptr);
      files = g_slist_append(files, g_file_new_for_path(path));
      g_free(path);
    }
    g_free(folder);
    GdkFileList* list = gdk_file_list_new_from_list(files);
    // The file list holds its own references, so the nodes and the references created in the loop
    // are released here. In the same way the provider copies the boxed list, which is freed just
    // after it.
    g_slist_free_full(files, g_object_unref);
    content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
  } else {
    // Nothing to carry: the stop sign tells the user why.
    content = gdk_content_provider_new_union(nullptr, 0);
  }
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(native, &sx, &sy);
  graphene_point_t inWindow;
  // From view point to surface point: with a view 600 high, (-5, 100) becomes (-5, 500) in the
  // area. If the area sits 40 below the window's top, that is (-5, 540), and a surface transform
  // of (20, 20) makes it (15, 560). The transform accounts for decorations such as shadows around
  // the window.
  const graphene_point_t inArea = GRAPHENE_POINT_INIT(
      static_cast<float>(point.x), static_cast<float>(m_host.dragViewSize().height - point.y));
  if (!gtk_widget_compute_point(area, GTK_WIDGET(native), &inArea, &inWindow)) inWindow = inArea;
  // One drag at a time: an older one no longer reports here.
  forgetLocalDrag();
  GdkDrag* drag =
      gdk_drag_begin(surface, pointer, content, GDK_ACTION_COPY, inWindow.x + sx, inWindow.y + sy);
  g_object_unref(content);
  if (!drag) {
    zLog(kTag, this, 1, "the local drag could not start.");
    return;
  }
  GdkPaintable* icon = nullptr;
  if (what != "unavailable" && m_dragImage) {
    // Both branches yield a reference of our own, or null, which is why a single unref after
    // setting the icon serves them both.
    icon = GDK_PAINTABLE(hvGdkTextureOfBitmap(m_dragImage.get()));
  } else {
    const char* name = what == "unavailable" ? "process-stop"
                       : what == "files"     ? "text-x-generic"
                                             : "dialog-information";
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(area));
    icon = GDK_PAINTABLE(gtk_icon_theme_lookup_icon(theme, name, nullptr, 32, 1, GTK_TEXT_DIR_NONE,
                                                    static_cast<GtkIconLookupFlags>(0)));
  }
  if (icon) {
    // The hot spot (16, 16) is the middle of the 32-pixel theme icons looked up above.
    gtk_drag_icon_set_from_paintable(drag, icon, 16, 16);
    g_object_unref(icon);
  }
  m_localDrag = drag;
  // Connected after the member is set, so dragEnded() can recognise the drag and clear it. Either
  // signal leads there, and the reference is kept until then.
  g_signal_connect(drag, "dnd-finished", G_CALLBACK(Gtk::dragEnded), this);
  g_signal_connect(drag, "cancel", G_CALLBACK(Gtk::dragCancelled), this);
}
