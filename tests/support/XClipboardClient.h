// Another X client on the CLIPBOARD selection of an X display, played by xclip:
// it reads what this process offers, or offers data of its own until it is
// stopped. Test code only.
//
// Threading: the main thread. readClipboard() iterates GLib's default main
// context while it waits, so that this process can serve its own offer.
#pragma once

#include <sys/types.h>

#include <string>

typedef struct _GSubprocess GSubprocess;

namespace wztest {

// True when xclip is installed.
bool haveXclip();

// The bytes another client reads in the target ("UTF8_STRING", "image/png",
// "TARGETS" ...); empty when nothing came within 20 seconds. The display
// (":N") is $DISPLAY's when empty.
std::string readClipboard(const std::string& target, const std::string& display = {});

// Owns the clipboard with one target, from a file in the folder, until it
// is destroyed or another client takes the clipboard.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& folder, const std::string& target, const std::string& bytes,
                 const std::string& display = {});
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  bool started() const { return m_process != nullptr; }
  // Stops answering requests, and answers again on resume().
  void pause();
  void resume();

 private:
  bool running() const;
  GSubprocess* m_process = nullptr;
  pid_t m_pid = -1;
};

}  // namespace wztest
