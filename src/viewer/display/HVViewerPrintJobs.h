// The remote print jobs of one viewer: a connection that offers remote
// printing hands each document printed on the remote computer over as PDF
// data; the viewer keeps one job at a time, offers the local print queues
// (all but the program's own virtual printer) in its print sheet, and
// carries out the user's choice: print the document on a queue, save it and
// open it with the desktop's PDF application, or drop it. The viewer owns
// this object and forwards its printing events and the sheet's result.
//
// Threading: main thread only. No lock; the delegate is called directly.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZArray;
class ZData;
class ZMutableArray;
class ZString;

// What the viewer does for its print jobs.
class MHVPrintJobDelegate : public MObject {
  Z_DECLARE_INTERFACE(MHVPrintJobDelegate)

 public:
  // Runs the print sheet on the first window with the queue names (maybe
  // none) and the document's title (null when it has none); the sheet's
  // result comes back through printChoice().
  virtual void showPrintDialog(const ZArray* printerNames, const ZString* title) = 0;
  // Opens the file with the user's default application for it.
  virtual void openFile(const ZString* path) = 0;
};

class HVViewerPrintJobs : public ZObject {
  Z_DECLARE_CLASS(HVViewerPrintJobs, ZObject)

 public:
  // The program's own virtual printer, never offered.
  static constexpr const char kOwnPrinterName[] = "Halvane_Printer";
  // The file an opened job is saved as, in the private temporary folder.
  static constexpr const char kSavedJobName[] = "HalvanePrintJob.pdf";

  // The delegate is borrowed: the viewer that owns this object.
  explicit HVViewerPrintJobs(MHVPrintJobDelegate* delegate);
  ~HVViewerPrintJobs() override;

  // A document from the connection (printing: its printing interface).
  // Kept and offered in the sheet unless a job is pending already, which
  // drops the new one; data that is no PDF document is dropped at once.
  void printerDataReceived(MObject* printing, ZData* data);
  // The sheet's result: action 0 prints on the queue at printerIndex of the
  // list the sheet showed, 1 (open print dialog) and any other (cancel,
  // -1) only log, 2 saves the document and opens it. The job is dropped
  // afterwards whatever happened.
  void printChoice(int64_t actionIndex, int64_t printerIndex);

  bool hasPendingJob() const { return m_pendingPrintJob.get() != nullptr; }

 private:
  void print(int64_t printerIndex);
  void saveAndOpen();

  MHVPrintJobDelegate* m_delegate;
  ZSmartPtr<ZData> m_pendingPrintJob;
  // Queue names in the order the sheet shows them.
  ZSmartPtr<ZMutableArray> m_printerIDs;
  ZSmartPtr<ZString> m_documentTitle;
};
