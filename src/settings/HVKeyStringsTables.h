// The rows of the key-label and error-text tables (HVKeyLabels.cpp,
// HVErrorTexts.cpp): English texts with the context that tells a translator
// where they appear. Only HVKeyStrings and its tests read them.
//
// Threading: any thread; constant data.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct HVKeyLabelRow {
  const char* key;
  const char* label;
  const char* context;
};

// Several codes may share one text; unused code slots are 0.
struct HVErrorTextRow {
  std::array<int32_t, 3> codes;
  const char* text;
  const char* context;
};

// A code that built parts return without a text of its own, and the code
// whose text it shows: its family's general failure, or kZResultFail for
// the general "Unknown error" form with the number.
struct HVErrorFamilyRow {
  int32_t code;
  int32_t family;
};

std::span<const HVKeyLabelRow> hvKeyLabelRows();
std::span<const HVErrorTextRow> hvErrorTextRows();
std::span<const HVErrorFamilyRow> hvErrorFamilyRows();

// The help page on the permissions the agent needs on a Mac, shown after
// the text of -10133.
inline constexpr char kHVAgentPermissionsHelpURL[] =
    "https://www.halvane.com/help/wendrow-agent-macos-permissions";
