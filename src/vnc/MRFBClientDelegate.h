// What the server message reader reports to its connection: framebuffer
// progress, desktop and cursor changes, Apple display and user
// information, clipboard and drag data, bells, status changes and file
// requests. The connection implements it; nothing is reported while no
// delegate is set.
//
// Threading: every report comes on the connection thread, from inside
// RFBClient::processServerMessage, without the client's mutex held. The
// arguments are borrowed for the call; retain what is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class RFBClient;
class RFBNetworkSource;
class ZArray;
class ZBitmap;
class ZData;
class ZString;

class MRFBClientDelegate : public MObject {
  Z_DECLARE_INTERFACE(MRFBClientDelegate)

 public:
  // A FramebufferUpdate's rectangles drew into the dirty rectangle; final
  // at the end of an update once the picture is complete.
  virtual void rfbClientDidUpdateFramebuffer(RFBClient* client, bool final, int64_t x, int64_t y,
                                             int64_t width, int64_t height) = 0;
  // A failure (a size the framebuffer cannot take) ends the session with
  // that code.
  virtual ZResult rfbClientDidResizeDesktop(RFBClient* client, int64_t width, int64_t height,
                                            int64_t width2, int64_t height2) = 0;
  virtual void rfbClientDidMoveCursor(RFBClient* client, int64_t x, int64_t y) = 0;
  virtual void rfbClientDidChangeCursor(RFBClient* client, ZBitmap* cursor, int64_t hotSpotX,
                                        int64_t hotSpotY, bool richCursor) = 0;
  // displays: dictionaries with "displayId", "width", "height" (and the
  // DisplayInfo2 keys); sizeWidth and sizeHeight are the size pair.
  virtual void rfbClientDidReceiveDisplayInfo(RFBClient* client, int64_t width, int64_t height,
                                              const ZArray* displays, bool version2,
                                              int64_t sizeWidth, int64_t sizeHeight,
                                              int64_t currentDisplayId) = 0;
  // picture is null when the server sent none.
  virtual void rfbClientDidReceiveUserInfo(RFBClient* client, const ZString* userName,
                                           ZBitmap* picture) = 0;
  virtual void rfbClientWillReceiveClipboard(RFBClient* client) = 0;
  // data is null when the scrap was above what the client takes.
  virtual void rfbClientDidReceiveClipboard(RFBClient* client, uint32_t requestId,
                                            const ZData* data) = 0;
  virtual void rfbClientDidReceiveDragData(RFBClient* client, uint32_t pasteboardSessionId,
                                           const ZData* data) = 0;
  virtual void rfbClientDidReceiveCutText(RFBClient* client, const ZString* text) = 0;
  // The delegate reads the remaining length bytes from source itself.
  virtual void rfbClientDidReceiveUltraClipboard(RFBClient* client, uint32_t flags,
                                                 RFBNetworkSource* source,
                                                 uint32_t remainingLength) = 0;
  virtual void rfbClientDidReceiveRichClipboardAvailable(RFBClient* client, uint32_t sequence,
                                                         const ZString* pasteboardName,
                                                         const std::vector<std::string>& types) = 0;
  virtual void rfbClientDidReceiveRichClipboardRequest(RFBClient* client, uint32_t sequence,
                                                       const ZString* first,
                                                       const ZString* second) = 0;
  // Never called by the reader.
  virtual void rfbClientWillReceiveRichClipboardData(RFBClient* client) = 0;
  // data is null when it was above what the client takes.
  virtual void rfbClientDidReceiveRichClipboardData(RFBClient* client, const ZString* first,
                                                    const ZString* second, const ZData* data) = 0;
  virtual void rfbClientDidRingBell(RFBClient* client) = 0;
  virtual void rfbClientDidCloseByLocalUser(RFBClient* client) = 0;
  virtual void rfbClientDidReceiveTickle(RFBClient* client) = 0;
  virtual void rfbClientDidChangeDisplaySleep(RFBClient* client, bool asleep) = 0;
  virtual void rfbClientPasteboardDidChange(RFBClient* client) = 0;
  virtual void rfbClientPasteboardDataNeeded(RFBClient* client) = 0;
  virtual void rfbClientDidChangeCursorVisibility(RFBClient* client, bool visible) = 0;
  virtual void rfbClientDidChangeLockState(RFBClient* client, bool locked) = 0;
  virtual void rfbClientDidReceiveFileRequest(RFBClient* client, const ZString* path) = 0;
  virtual void rfbClientDidReceiveFileCopyMessage(RFBClient* client, uint32_t sessionId,
                                                  uint16_t command, const ZData* payload) = 0;
};
