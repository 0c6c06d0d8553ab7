/*
 * Carries one remote print job from its arrival to the user's choice. printerDataReceived() checks
 * the data with poppler, stores the document, its title and the queue names in members, and has
 * the delegate show the sheet. printChoice() then works from those members: it streams the bytes
 * to a queue, or saves them to a file for the delegate to open, or does neither. It clears all
 * three at the end, and a new job is accepted only after that.
 */
#include "viewer/display/HVViewerPrintJobs.h"
#include "foundation/ZThread.h"

#include <poppler.h>

#include <algorithm>
#include <climits>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLazyLibrary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZSystemPrinterEnumerator.h"
#include "foundation/services/ZSystemPrinterInfo.h"
#include "foundation/services/ZSystemPrinterJob.h"

Z_CLASS_NAME_DEF(MHVPrintJobDelegate);
Z_CLASS_NAME_DEF(HVViewerPrintJobs);

namespace {

const char kTag[] = "CocoaViewer";

// Print jobs are rare: poppler and the libraries it pulls in are opened
// with the first one rather than at every start.
#define POPPLER_FUNCTIONS(F) F(poppler_document_new_from_bytes) F(poppler_document_get_title)
// The members here and the names in poppler() expand from the same list, so a function added to
// the macro appears in both, in the same order.
struct PopplerFunctions {
  POPPLER_FUNCTIONS(WZ_LAZY_MEMBER)
};

// The static table is set up on the first call and reused by later ones. A null result means the
// reader is unavailable, which readDocument() reports like unreadable data.
const PopplerFunctions* poppler() {
  static const char* const kNames[] = {POPPLER_FUNCTIONS(WZ_LAZY_NAME)};
  static ZLazyFunctions<PopplerFunctions> functions("libpoppler-glib.so.8", kNames);
  return functions.get();
}

// The document's title, or null when it has none; false when the data is
// no PDF document, or when there is no PDF reader to tell.
bool readDocument(const ZData* data, ZSmartPtr<ZString>& title) {
  const PopplerFunctions* reader = poppler();
  if (!reader) return false;
  // g_bytes_new() copies the data, so the document does not depend on the caller's buffer. The
  // reference is dropped right after the open attempt, on success and failure alike; a document
  // that was opened keeps its own.
  GBytes* bytes = g_bytes_new(data->bytes(), data->length());
  GError* error = nullptr;
  PopplerDocument* document = reader->poppler_document_new_from_bytes(bytes, nullptr, &error);
  g_bytes_unref(bytes);
  if (!document) {
    g_clear_error(&error);
    return false;
  }
  // Cleared first, so a document without a title gives null and not whatever the caller passed in.
  // The text from poppler belongs to the caller and is freed once converted.
  title = nullptr;
  if (gchar* text = reader->poppler_document_get_title(document)) {
    ZString::stringWithUTF8String(title, text);
    g_free(text);
  }
  g_object_unref(document);
  return true;
}

void printerNames(ZSmartPtr<ZMutableArray>& out) {
  // Created before anything can fail: without a registry or an enumerator the caller still gets a
  // list, just an empty one.
  ZMutableArray::create(out);
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                   ZSystemPrinterEnumerator::kClassName, 0);
  ZSmartPtr<ZSystemPrinterEnumerator> enumerator = object.cast<ZSystemPrinterEnumerator>();
  if (!enumerator) return;
  ZSmartPtr<ZMutableArray> printers;
  enumerator->printers(printers);
  for (uint64_t i = 0, n = printers ? printers->count() : 0; i < n; ++i) {
    // Skipped entries leave no gap. If the system lists wz-alpha, the own printer and wz-beta, the
    // result is wz-alpha at 0 and wz-beta at 1, and the sheet's index counts in this shorter list.
    auto* info = zCast<ZSystemPrinterInfo>(printers->objectAtIndexUnretained(i));
    if (!info || !info->name() || info->name()->stdString() == HVViewerPrintJobs::kOwnPrinterName)
      continue;
    out->addObject(info->name());
  }
}

}  // namespace

HVViewerPrintJobs::HVViewerPrintJobs(MHVPrintJobDelegate* delegate) : m_delegate(delegate) {}

HVViewerPrintJobs::~HVViewerPrintJobs() = default;

void HVViewerPrintJobs::printerDataReceived(MObject*, ZData* data) {
  ZAssertMainThread();
  zLog(kTag, nullptr, 3, "got printer data: %llu bytes.",
       static_cast<unsigned long long>(data ? data->length() : 0));
  if (!data) return;
  // Tested before the data is parsed; the job already waiting and its sheet stay untouched.
  if (m_pendingPrintJob) {
    zLog(kTag, nullptr, 3, "previous print job is not handled yet, ignoring.");
    return;
  }
  ZSmartPtr<ZString> title;
  if (!readDocument(data, title)) {
    zLog(kTag, nullptr, 1, "CGPDFDocumentCreateWithProvider error.");
    // Not kept: no sheet would ever end it, and every later job would be
    // dropped as not handled yet.
    return;
  }
  m_pendingPrintJob = data;
  m_documentTitle = title;
  printerNames(m_printerIDs);
  // The queue name is both what the sheet shows and what the job is sent to.
  ZSmartPtr<ZArray> names(m_printerIDs.get());
  // The members are set by now, so the delegate may answer through printChoice() even before this
  // call returns. The local pointers keep the names and the title alive if that answer clears the
  // members.
  if (m_delegate) m_delegate->showPrintDialog(names, title);
}

void HVViewerPrintJobs::printChoice(int64_t actionIndex, int64_t printerIndex) {
  ZAssertMainThread();
  if (actionIndex == 2) {
    logAction(kTag, nullptr, "save.");
    saveAndOpen();
  } else if (actionIndex == 1) {
    logAction(kTag, nullptr, "open print dialog.");
  } else if (actionIndex != 0) {
    logAction(kTag, nullptr, "cancel.");
  } else {
    logAction(kTag, nullptr, "print, printerIndex: %lld.", static_cast<long long>(printerIndex));
    print(printerIndex);
  }
  // Reached after every choice, failed ones included; a job left here would make
  // printerDataReceived() refuse all later ones. print() and saveAndOpen() have finished with the
  // data when they return.
  m_pendingPrintJob = nullptr;
  m_printerIDs = nullptr;
  m_documentTitle = nullptr;
}

void HVViewerPrintJobs::saveAndOpen() {
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> folder;
  if (directories) directories->temporaryFolder(folder);
  // The private temporary folder (mkdtemp, 0700): no other user can place
  // a link under the name, and the file is replaced, never written through.
  std::string path = (folder ? folder->stdString() : std::string()) + "/" + kSavedJobName;
  zLog(kTag, nullptr, 3, "saving print job: [%s].", path.c_str());
  ZSmartPtr<ZString> pathString;
  ZString::stringWithUTF8String(pathString, path.c_str());
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  // Starts as a failure, so a missing folder, file manager or job takes the error path below.
  // Without a folder the path would be "/HalvanePrintJob.pdf", which is logged but not written.
  ZResult result = kZResultFail;
  if (folder && files && m_pendingPrintJob)
    result = files->writeFile(pathString, m_pendingPrintJob, 0600);
  if (result != 0) {
    zLog(kTag, nullptr, 1, "print job save error: %s (%d).", resultCodeText(result),
         static_cast<int32_t>(result));
    return;
  }
  // Reached only after a complete write, so the desktop is not asked to open a file that could not
  // be saved.
  if (m_delegate) m_delegate->openFile(pathString);
}

void HVViewerPrintJobs::print(int64_t printerIndex) {
  // Stays null unless the index lies in the list: with two names 0 and 1 pass, while -1 and 2 end
  // in "bad printerID.". The sign is tested before the cast to unsigned.
  ZString* printerID = nullptr;
  if (m_printerIDs && printerIndex >= 0 &&
      static_cast<uint64_t>(printerIndex) < m_printerIDs->count())
    printerID = zCast<ZString>(m_printerIDs->objectAtIndexUnretained(printerIndex));
  zLog(kTag, nullptr, 3, "printing, printerID: [%s]. ",
       printerID ? printerID->UTF8String() : "NULL");
  if (!printerID || !m_pendingPrintJob) {
    zLog(kTag, nullptr, 1, "bad printerID.");
    return;
  }
  ZSmartPtr<ZSystemPrinterJob> job;
  ZSystemPrinterJob::create(job);
  if (!job) {
    zLog(kTag, nullptr, 1, "no printer for printerID: [%s].", printerID->UTF8String());
    return;
  }
  // The scheduler recognises the PDF by its content and filters it for the
  // queue's printer.
  if (job->open(m_documentTitle, printerID) != 0) {
    zLog(kTag, nullptr, 1, "PMPrinterPrintWithProvider error: %d.", -1);
    return;
  }
  const uint8_t* bytes = m_pendingPrintJob->bytes();
  uint64_t left = m_pendingPrintJob->length();
  while (left > 0) {
    // At most 1,048,576 bytes go out at a time, which keeps the piece within int32_t. A document
    // of 2,500,000 bytes is sent as 1,048,576, again 1,048,576 and then 402,848.
    const int32_t piece = static_cast<int32_t>(std::min<uint64_t>(left, 1 << 20));
    const int32_t status = job->write(bytes, piece);
    // Only status 100 lets the loop go on; with any other the rest of the document is not sent and
    // "printing done." is not logged.
    if (status != 100) {
      zLog(kTag, nullptr, 1, "PMPrinterPrintWithProvider error: %d.", status);
      return;
    }
    bytes += piece;
    left -= static_cast<uint64_t>(piece);
  }
  job->close();
  zLog(kTag, nullptr, 3, "printing done.");
}
