// What the open and save panels set on GTK's file chooser before they show
// it, read from the panel's setters and options, and the chooser made from
// it. GTK's headers stay in its .cpp file.
//
// Threading: main thread only.
#pragma once

#include <string>
#include <vector>

class ZArray;
class ZDictionary;
class ZString;

typedef struct _GtkFileChooserNative GtkFileChooserNative;

struct ZFileChooserSetup {
  struct FileType {
    std::string description;
    std::vector<std::string> extensions;
  };

  void setFileTypes(const ZArray* descriptions, const ZArray* extensions);
  void setOptions(const ZDictionary* options);
  // Attached to the active window unless modal.
  bool runsAsSheet() const { return m_asSheet && !m_modal; }

  // A new chooser (the caller owns it) for the GtkFileChooserAction, with
  // the accept button's title unless the options gave one; modal to the
  // active window when run as a sheet.
  GtkFileChooserNative* create(int action, const char* accept, const char* logTag) const;

  std::string title;
  std::string directory;
  std::string fileName;
  std::vector<FileType> types;
  bool multiple = false;

 private:
  bool m_asSheet = true;
  bool m_modal = false;
  std::string m_prompt;
  bool m_createFolders = true;
};
