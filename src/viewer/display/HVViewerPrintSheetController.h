// The print sheet of a viewer window: when the remote computer sends a
// print job, it offers the local print queues and the document's title,
// and the user chooses to print on a queue, to open a print dialog, or to
// open the document. A GTK window, modal and transient for the viewer
// window, stands in for the sheet.
//
// The choice is (action index, printer index): 0 prints on the queue at the
// printer index, 1 opens a print dialog, 2 opens the document; a cancelled
// sheet gives (-1, -1).
//
// Threading: main thread only. The completion runs on the main thread
// after the window is gone, with no lock held.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZString;
struct _GtkWidget;
struct _GtkWindow;

class HVViewerPrintSheetController : public ZObject {
  Z_DECLARE_CLASS(HVViewerPrintSheetController, ZObject)

 public:
  // Told the return code: 0 for OK, 1 for Cancel (Escape, or the window
  // closed).
  using Completion = std::function<void(int32_t returnCode)>;
  // Told the choice.
  using Choice = std::function<void(int64_t actionIndex, int64_t printerIndex)>;

  // "printerNames" (ZArray of ZString, in the order offered) and
  // "documentTitle" (ZString).
  explicit HVViewerPrintSheetController(const ZDictionary* properties);
  ~HVViewerPrintSheetController() override;

  // The window controller's part: runs a sheet on the viewer window with
  // the printers and the title ("???" when null), logs its end and hands
  // the choice on. The sheet keeps itself alive until it ends.
  static void showPrintDialog(_GtkWindow* parent, const ZArray* printerNames,
                              const ZString* title, Choice choice);

  // Builds the window (awakeFromNib) and shows it transient for the parent.
  void beginSheet(_GtkWindow* parent, Completion completion);

  // Sets the texts and the initial choice.
  void awakeFromNib();
  void localizeThis();
  // A radio button was chosen: its tag becomes the action index.
  void radioAction(int64_t tag);
  int64_t actionIndex() const { return m_actionIndex; }
  // The index of the printer list's selected item.
  int64_t printerIndex() const;
  void okAction();
  void cancelAction();

  // The window while the sheet runs (for tests), else null.
  _GtkWindow* window() const { return m_window; }
  // The controls, for tests: 0 print, 1 open print dialog, 2 open document,
  // 3 the printer list, 4 OK, 5 Cancel, 6 the title field.
  _GtkWidget* control(int index) const;

 private:
  void endSheet(int32_t returnCode);

  ZSmartPtr<ZArray> m_printerNames;
  ZSmartPtr<ZString> m_documentTitle;
  _GtkWidget* m_titleLabel = nullptr;
  _GtkWidget* m_titleField = nullptr;
  _GtkWidget* m_printButton = nullptr;
  _GtkWidget* m_printerSelector = nullptr;
  _GtkWidget* m_openPrintDialogButton = nullptr;
  _GtkWidget* m_openDocumentButton = nullptr;
  _GtkWidget* m_okButton = nullptr;
  _GtkWidget* m_cancelButton = nullptr;
  int64_t m_actionIndex = 0;
  // The printer index read when the sheet ended.
  int64_t m_printerIndex = -1;

  _GtkWindow* m_window = nullptr;
  Completion m_completion;
};
