// The sheet in which the user defines one shortcut mapping of a keyboard
// profile: a local key with local modifiers ("From") sent to the remote
// computer as another key with other modifiers ("To"). Made from a
// properties dictionary: "mapping" (the HVShortcutMapping to edit; absent
// for a new one), "isMacServer", "isWinServer" and "isTEVO". It works on its
// own copy; its owner reads mapping() after OK. Keys are chosen by
// pressing them while a key box has the focus (every key then counts,
// Return, Tab and Escape too) or by picking a special key from the box's
// list. A GTK window, modal and transient for the owner's window, stands in
// for the sheet. Logs under "KeyMapEditor".
//
// Threading: main thread only; no lock. The completion runs after the
// window is gone and may release the editor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZObject.h"

class HVPlatformHelper;
class HVShortcutMapping;
class ZDictionary;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class HVKeyMapEditor : public ZObject {
  Z_DECLARE_CLASS(HVKeyMapEditor, ZObject)

 public:
  // Told the return code: 0 for OK, 1 for Cancel.
  using Completion = std::function<void(int32_t returnCode)>;

  // The helper describes shortcuts (the shared one when null).
  explicit HVKeyMapEditor(const ZDictionary* properties, HVPlatformHelper* helper = nullptr);
  ~HVKeyMapEditor() override;

  void beginSheet(GtkWindow* parent, Completion completion);

  // The edited copy.
  HVShortcutMapping* mapping() const { return m_mapping; }
  // The key symbols of the two key boxes' lists.
  const std::vector<uint16_t>& fromPredefinedKeys() const { return m_fromPredefinedKeys; }
  const std::vector<uint16_t>& toPredefinedKeys() const { return m_toPredefinedKeys; }
  // The modifier bit of a segment (0 to 3) of one side.
  uint16_t segmentBit(bool remote, int segment) const;

  void okAction();
  void cancelAction();
  void resetAction();
  // The segments of one side changed.
  void modifierSelectorAction(bool remote);
  // The box's text changed: a name from its list picks that key.
  void keySelectorAction(bool remote);
  // A key pressed while the box has the focus, as its X key symbol.
  void keyBoxKeyDown(bool remote, uint32_t keysym);
  void updateControls();
  void resetMapping();

  GtkWindow* window() const { return m_window; }
  // For tests: the summaries, the key boxes' entries and the buttons.
  GtkWidget* fromLabel() const { return m_fromLabel; }
  GtkWidget* toLabel() const { return m_toLabel; }
  GtkWidget* keyBox(bool remote) const { return remote ? m_toKeySelector : m_fromKeySelector; }
  GtkWidget* segment(bool remote, int index) const;
  GtkWidget* okButton() const { return m_okButton; }

 private:
  void awakeFromNib();
  void setBoxText(bool remote, const std::string& text);
  std::string boxText(bool remote) const;
  std::string keyName(uint16_t keysym) const;
  void endSheet(int32_t returnCode);

  ZSmartPtr<HVShortcutMapping> m_originalMapping;
  ZSmartPtr<HVShortcutMapping> m_mapping;
  ZSmartPtr<HVPlatformHelper> m_helper;
  bool m_isMacServer = false;
  bool m_isWinServer = false;
  std::vector<uint16_t> m_fromPredefinedKeys;
  std::vector<uint16_t> m_toPredefinedKeys;
  // Set while the program itself changes a control.
  bool m_updating = false;

  GtkWidget* m_fromLabel = nullptr;
  GtkWidget* m_toLabel = nullptr;
  GtkWidget* m_fromSegments[4] = {};
  GtkWidget* m_toSegments[4] = {};
  GtkWidget* m_fromKeySelector = nullptr;
  GtkWidget* m_toKeySelector = nullptr;
  GtkWidget* m_okButton = nullptr;
  GtkWidget* m_cancelButton = nullptr;
  GtkWidget* m_resetButton = nullptr;
  GtkWindow* m_window = nullptr;
  Completion m_completion;
};
