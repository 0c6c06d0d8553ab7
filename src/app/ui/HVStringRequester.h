// A sheet that asks for one line of text, such as the name of a new
// folder: a question, an answer field limited to 255 characters, a confirm
// button and Cancel. A GTK window, modal and transient for the caller's
// window, stands in for the sheet. The confirm button (and Return) is
// enabled only for an answer that, without white space at either end, is
// not empty and not among the refused answers; Escape and closing the
// window cancel. Logs under "StringRequester".
//
// Threading: main thread only; no lock. The completion runs on the main
// thread after the window is gone and may release the requester.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/ui/HVTextSheet.h"
#include "foundation/ZObject.h"

class ZArray;
class ZString;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class HVStringRequester : public ZObject {
  Z_DECLARE_CLASS(HVStringRequester, ZObject)

 public:
  // Told the return code: 1 for the confirm button, 0 for Cancel.
  using Completion = std::function<void(int32_t returnCode)>;

  HVStringRequester();
  ~HVStringRequester() override;

  // Each is shown at once when the window exists.
  void setLabelText(const ZString* text);
  void setDefaultText(const ZString* text);
  void setOkButtonTitle(const ZString* text);
  void setPlaceholderText(const ZString* text);
  // Answers refused as they are (compared case-sensitively); null: none.
  void setUnallowedStrings(const ZArray* strings);

  // Builds the window and shows it on the parent; ignored while it runs.
  void beginSheet(GtkWindow* parent, Completion completion);

  // The answer without white space and line ends at either end.
  void categoryName(ZSmartPtr<ZString>& out) const;
  bool isValueCorrect() const;

  void okAction();
  void cancelAction();

  // The window while the sheet runs, else null; for tests.
  GtkWindow* window() const { return m_sheet.window(); }
  // For tests: 0 the question, 1 the answer field, 2 confirm, 3 Cancel.
  GtkWidget* control(int index) const { return m_sheet.control(index); }

  // The field's changes and Return (from the source file).
  void controlTextDidChange();
  bool insertNewline();

 private:
  void awakeFromNib();
  void localizeThis();
  void showTexts();
  void endSheet(int32_t returnCode);
  std::string answer() const;

  std::string m_labelText;
  std::string m_defaultText;
  std::string m_okButtonTitle;
  std::string m_placeholderText;
  ZSmartPtr<ZArray> m_unallowedStrings;
  HVTextSheet m_sheet;
};
