// One file-copy operation of the Apple screen-sharing file transfer: the
// client either sends one local item (file, folder tree or symbolic link)
// into a folder of the server (transmitter), or asks the server for one item
// and rebuilds it in a local folder (receiver).
//
// A receiving session writes what a server sends, so every name, length and
// link target is checked: items are created only through descriptors of
// folders the session made itself (openat and friends, never following a
// link), names are single path components, link targets stay inside the
// destination folder, lengths are bounded by the payload and by caps.
//
// Threading: a transmitter runs its own thread, "AFTSession_TX", which holds
// a reference to the session until it ends. handleCommand runs on the
// connection's thread; abort, detach and allowSending may come from any
// thread. Reports to the manager are made with the session's mutex held (so
// that detach waits for a report in flight); the manager must not call back
// into another session from a report.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class RFBAppleFileTransferManager;
class RFBNetworkDest;
class ZDictionary;
class ZFileHandle;
class ZFileManager;
class ZString;
class ZThread;
class ZZLibHelper;

// The file-transfer commands: the 16-bit command of message type 34.
enum RFBAppleFileCommand : uint16_t {
  kRFBAFTStartFileSend = 1,
  kRFBAFTStartFileReceive = 2,
  kRFBAFTCancel = 5,
  kRFBAFTSessionInfo = 100,
  kRFBAFTNewItem = 101,
  kRFBAFTFileData = 102,
  kRFBAFTCompressedFileData = 103,
  kRFBAFTSessionEnd = 104,
  kRFBAFTEndStatus = 200,
  kRFBAFTReceiverStatus = 300,
};

class RFBAppleFileTransferSession : public ZObject {
  Z_DECLARE_CLASS(RFBAppleFileTransferSession, ZObject)

 public:
  // Error codes reported to the manager.
  static constexpr uint16_t kErrorNone = 0;
  static constexpr uint16_t kErrorOther = 5;
  static constexpr uint16_t kErrorAccessDenied = 1000;
  // File data goes out in chunks of this size.
  static constexpr size_t kChunkSize = 65536;
  // Most bytes one CompressedFileData may inflate to.
  static constexpr uint32_t kMaxInflatedChunk = 1u << 20;
  // Deepest folder nesting a receiver rebuilds.
  static constexpr uint32_t kMaxDepth = 128;

  RFBAppleFileTransferSession(uint32_t sessionId, RFBAppleFileTransferManager* manager,
                              RFBNetworkDest* writer);
  ~RFBAppleFileTransferSession() override;

  void startTransmitter(const ZString* localPath, const ZString* serverFolder);
  void startReceiver(const ZString* localFolder, const ZString* serverPath);
  // One server message of this session. kZResultOK, or the failure after
  // which the session has aborted.
  ZResult handleCommand(uint16_t command, const uint8_t* payload, size_t length);
  // Reports the failure and stops the sending thread, which sends Cancel
  // as it stops; or sends Cancel and removes what a receiver has written
  // so far.
  void abort();
  // Forgets the manager: later reports are not made.
  void detach();
  // Lets file data flow; once set it stays set.
  void allowSending();
  // Waits for the sending thread to end (tests and shutdown).
  void joinTransmitter();

  uint32_t sessionId() const { return m_sessionId; }
  bool isTransmitter();
  uint16_t errorCode();
  uint64_t totalSize();
  uint64_t bytesDone();
  // The item's final name when it differs from the requested one, or null.
  void resultName(ZSmartPtr<ZString>& out);
  // The local path of the finished item, or null.
  void revealPath(ZSmartPtr<ZString>& out);

 private:
  struct Attributes;

  // Transmitter.
  void runTransmitter();
  bool txCancelled();
  void countItem(const std::string& path, int depth);
  void sendItem(const std::string& path);
  // sendItem()'s steps: the item's NewItem message, and each item of a
  // folder sent in turn one level down.
  void sendNewItem(uint8_t type, const std::string& name, const std::string& target,
                   uint64_t size, const ZDictionary* attributes);
  void sendFolderContents(const std::string& path, const ZString* p);
  bool sendFileData(const std::string& path, uint64_t size);
  ZResult sendCommand(uint16_t command, const std::vector<uint8_t>& payload);
  void setFailureFromErrno(int error);

  // Receiver.
  ZResult onSessionInfo(const uint8_t* p, size_t n);
  ZResult onNewItem(const uint8_t* p, size_t n);
  // onNewItem()'s steps: the name and link target read within the
  // payload; the folders above the item's level left (the depth it is
  // made at returned); the link, folder or file made in the folder.
  ZResult readNewItemNames(const uint8_t* p, size_t n, std::string& name, std::string& target);
  uint32_t climbToLevel(uint32_t level);
  ZResult createLink(int folder, const std::string& name, const std::string& target,
                     uint32_t depth);
  ZResult createFolder(int folder, const std::string& name, mode_t permissions, int& itemFd);
  ZResult createFile(int folder, const std::string& name, int& itemFd);
  ZResult writeFileBytes(const uint8_t* bytes, size_t n);
  ZResult onFileData(const uint8_t* payload, size_t length);
  // A transmitter's view of the receiver: the transfer's end and its
  // progress, which is only logged.
  ZResult onEndStatus(const uint8_t* payload, size_t length);
  void logReceiverStatus(const uint8_t* payload, size_t length);
  // StartFileSend and StartFileReceive from the server are only logged.
  void logStartNotice(uint16_t command, const uint8_t* payload, size_t length);
  ZResult onCompressedFileData(const uint8_t* p, size_t n);
  ZResult onSessionEnd();
  void leaveFolder();
  void closeReceiverFiles();
  void removeContainer();

  // Reports, made with m_mutex held.
  void reportPreparing();
  void reportStarted();
  void reportProgress();
  void reportFailed();
  void reportFinished();

  pthread_mutex_t m_mutex;
  const uint32_t m_sessionId;
  RFBAppleFileTransferManager* m_manager;  // not retained; null once detached
  ZSmartPtr<RFBNetworkDest> m_writer;
  ZSmartPtr<ZFileManager> m_files;
  bool m_transmitter = false;
  uint16_t m_errorCode = kErrorNone;
  ZSmartPtr<ZString> m_resultName;
  ZSmartPtr<ZString> m_revealPath;
  uint64_t m_totalSize = 0;
  uint64_t m_bytesDone = 0;

  // Transmitter.
  std::string m_localPath;
  std::string m_serverFolder;
  ZSmartPtr<ZThread> m_thread;
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_txCancelled{false};
  // Set by abort (not by EndStatus): a Cancel goes out, from the sending
  // thread while it runs, else from abort. Both under m_mutex.
  bool m_txAborted = false;
  bool m_txFinishing = false;
  int32_t m_level = 0;
  uint64_t m_fileCount = 0;
  uint64_t m_folderCount = 0;

  // Receiver.
  std::string m_localFolder;
  std::string m_serverPath;
  std::string m_itemName;        // the server path's last component
  std::string m_containerName;   // inside the local folder
  int m_localFolderFd = -1;
  int m_containerFd = -1;
  std::vector<int> m_folderFds;  // the current folder is the last; [0] the container's copy
  std::vector<mode_t> m_folderModes;  // the server's mode of each, applied when left
  int m_fileFd = -1;
  mode_t m_umask = 022;
  bool m_cancelled = false;
  ZSmartPtr<ZZLibHelper> m_stream;
};
