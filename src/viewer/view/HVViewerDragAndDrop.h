// Drag and drop between the desktop and the remote screen, with a server
// that offers Apple drags. Drop in: a local drag's files or text go into
// the server's drag clipboard and the drop starts there; while it lasts
// the remote pointer follows with its left button held, and the drop (or
// leaving) releases it. Drag out: what the server hands over for a drag
// that leaves the view (its contents, or remote files fetched into a
// folder of their own) becomes a local GTK drag.
//
// Threading: main thread only, like GTK. It owns the drop target's
// handlers, the local drag in progress, the folders remote files were
// fetched into (removed by removeDragFolders) and the drag state; the host
// is borrowed and outlives it. Host calls run with no lock held.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

typedef struct _GtkEventController GtkEventController;
typedef struct _GtkWidget GtkWidget;
class HVClipboard;
class HVGLRenderer;
class HVServerConnectionController;
class MHVAppleRFBFeatures;
class ZBitmap;

class HVViewerDragAndDrop {
 public:
  // What the drag asks of the view that holds it.
  class Host {
   public:
    virtual ~Host() = default;
    virtual GtkWidget* dragWidget() const = 0;
    // The view's size in points (y counted upwards in view points).
    virtual ZSize dragViewSize() const = 0;
    virtual HVServerConnectionController* dragController() const = 0;
    virtual HVGLRenderer* dragRenderer() const = 0;
    virtual bool dragObserving() const = 0;
    // The remote pointer follows the drop to a remote point.
    virtual void dragMovedRemotePointer(const ZIntPoint& remote) = 0;
    // The pointer enters the view where the drop ends.
    virtual void dragEnteredAt(const ZPoint& point) = 0;
    // After the current event, one more left-button drag step at the
    // pointer, so a local drag starts without waiting for a move.
    virtual void dragPostStep() = 0;
  };

  // Drag operations as a drop target answers them.
  enum Operation : int32_t { kDragNone = 0, kDragCopy = 1, kDragGeneric = 4 };
  // What a local drag carries: local file paths, else data by type
  // identifier ("public.utf8-plain-text").
  struct DropContent {
    std::vector<std::string> filePaths;
    std::vector<std::pair<std::string, std::string>> data;
  };

  explicit HVViewerDragAndDrop(Host& host);
  ~HVViewerDragAndDrop();
  HVViewerDragAndDrop(const HVViewerDragAndDrop&) = delete;
  HVViewerDragAndDrop& operator=(const HVViewerDragAndDrop&) = delete;

  // Puts the drop target on the widget; the widget owns it.
  GtkEventController* install(GtkWidget* area);

  // ---- Drop in ----
  int32_t draggingEntered(const DropContent& content);
  int32_t draggingUpdated(const ZPoint& point);
  void draggingExited();
  bool performDragOperation();
  bool isDropActive() const { return m_isDNDActive; }

  // ---- Drag out ----
  // What the server handed over for a drag that left the view: its
  // contents or its remote files (file URL strings); a null image means
  // the default one. The local drag starts at the next left-button drag
  // outside the view.
  void setDragPasteboard(HVClipboard* contents, ZBitmap* image);
  void setRemoteFilePaths(const std::vector<std::string>& urls, ZBitmap* image);
  // A left-button drag event inside the view.
  void draggedInside() { m_dragWasInView = true; }
  // A left-button drag event outside the view (the local drag starts
  // here); at a view point.
  void mouseDraggedOutside(const ZPoint& point);
  // The local drag of remote files was dropped into the folder: they are
  // fetched there; their names are returned.
  std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(const std::string& folder);
  // The local drag ended: the remote drag ends too.
  void draggingSessionEnded();
  // Removes the folders of the local drags, with what they hold.
  void removeDragFolders();

  // What the last local drag out carried, for tests: "contents", "files"
  // (with the promised extensions) or "unavailable".
  const std::string& lastDragOut() const { return m_lastDragOut; }
  uint64_t dragOutsStarted() const { return m_dragOutsStarted; }
  const std::vector<std::string>& lastDragExtensions() const { return m_lastDragExtensions; }

 private:
  struct Gtk;

  MHVAppleRFBFeatures* appleFeatures() const;
  bool fileTransferAvailable() const;
  // Releases the remote pointer's left button where it last was.
  void releaseRemoteButton();
  // Starts the local drag of the toolkit; "contents" and "files" carry
  // data, "unavailable" only the stop image.
  void beginLocalDrag(const char* kind, const ZPoint& point);
  void forgetLocalDrag();

  Host& m_host;
  bool m_isDNDActive = false;
  // A left-button drag was inside the view at its last event.
  bool m_dragWasInView = false;
  // Armed for a drag out: the server's contents or remote file paths.
  ZSmartPtr<HVClipboard> m_dragPasteboard;
  ZSmartPtr<ZBitmap> m_dragImage;
  std::vector<std::string> m_remoteFilePaths;
  std::vector<std::string> m_draggedRemoteFilePaths;
  // The folders remote files were fetched into for local drags.
  std::vector<std::string> m_dragFolders;
  std::string m_lastDragOut;
  uint64_t m_dragOutsStarted = 0;
  std::vector<std::string> m_lastDragExtensions;
  // The GTK drag out in progress, held until it ends.
  void* m_localDrag = nullptr;
  // The drop target; a drop entered whose content is not loaded yet.
  GtkEventController* m_dropTarget = nullptr;
  bool m_dropEnterPending = false;
  // Where the drop in progress last moved the remote pointer, and where
  // the local drag last was over the view.
  ZPoint m_lastDropPoint;
  ZPoint m_dropPointer;
};
