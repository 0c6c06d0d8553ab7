// The sheet in which the user chooses, for one keyboard profile, which
// remote modifier each of the eight local modifier keys (left and right
// Command, Option, Control and Shift) is sent as, or that it is not sent.
// Made from a properties dictionary: "mapping" (local modifier name to
// remote name), "isMacServer" and "isWinServer" (the remote side offers
// the Command or the Windows key). It stores nothing: its owner reads
// mapping() after OK. A GTK window, modal and transient for the owner's
// window, stands in for the sheet. Logs under "ModMapEditor".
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
class ZDictionary;
class ZMutableDictionary;
class ZString;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class HVModMapEditor : public ZObject {
  Z_DECLARE_CLASS(HVModMapEditor, ZObject)

 public:
  // Told the return code: 0 for OK, 1 for Cancel.
  using Completion = std::function<void(int32_t returnCode)>;
  // The pop-ups, in the order of the window.
  enum : int { kLeftCmd, kRightCmd, kLeftAlt, kRightAlt, kLeftCtrl, kRightCtrl, kLeftShift,
               kRightShift, kSelectorCount };

  // The helper gives the modifiers' names (the shared one when null).
  explicit HVModMapEditor(const ZDictionary* properties, HVPlatformHelper* helper = nullptr);
  ~HVModMapEditor() override;

  void beginSheet(GtkWindow* parent, Completion completion);

  // The stored names of the choice list, in item order.
  const std::vector<std::string>& choices() const { return m_choices; }
  // The position of the name in the choice list; -1 when the list does not
  // offer it.
  int indexForMapping(const std::string& name) const;
  // The stored name of the item; "modifier_null" past the list's end.
  std::string mappingForIndex(int index) const;
  // m_mapping := a copy of the given map.
  void resetMapping();
  // Sets every pop-up from m_mapping.
  void updateControls();
  // The map as the pop-ups now stand: an entry for each pop-up that is not
  // on its own modifier.
  void mapping(ZSmartPtr<ZMutableDictionary>& out) const;

  void okAction();
  void cancelAction();

  GtkWindow* window() const { return m_window; }
  // A pop-up (a GtkDropDown), for tests.
  GtkWidget* selector(int index) const;
  // The stored name a pop-up now stands for.
  std::string selectedName(int index) const;

 private:
  void awakeFromNib();
  void localizeThis();
  void endSheet(int32_t returnCode);
  std::string titleFor(const std::string& name) const;

  ZSmartPtr<ZDictionary> m_originalMapping;
  ZSmartPtr<ZMutableDictionary> m_mapping;
  ZSmartPtr<HVPlatformHelper> m_helper;
  bool m_isMacServer = false;
  bool m_isWinServer = false;
  std::vector<std::string> m_choices;
  // Per pop-up: its items' stored names (the choices, then a value from
  // the map that the list does not offer, kept so OK gives it back).
  std::vector<std::string> m_items[kSelectorCount];

  GtkWidget* m_selectors[kSelectorCount] = {};
  GtkWidget* m_labels[kSelectorCount] = {};
  GtkWidget* m_hint = nullptr;
  GtkWidget* m_okButton = nullptr;
  GtkWidget* m_cancelButton = nullptr;
  GtkWindow* m_window = nullptr;
  Completion m_completion;
};
