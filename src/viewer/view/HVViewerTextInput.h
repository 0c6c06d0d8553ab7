// The renderer view's hidden text field: text the input method commits,
// deletions from its end and the editing commands of the keys that do not
// type, turned into key symbols and strings for the connection, or into
// playback actions while a recorded session plays. It keeps what the field
// holds and what was last sent, so each change sends only its difference.
//
// Threading: main thread only (the view's GTK handlers call it). It owns
// its text; the host is borrowed and outlives it. Host calls run with no
// lock held.
#pragma once

#include <cstdint>
#include <string>

class ZString;

class HVViewerTextInput {
 public:
  // What the field asks of the view that holds it.
  class Host {
   public:
    virtual ~Host() = default;
    // A controller takes input (without one, keys are noted and dropped).
    virtual bool textInputConnected() = 0;
    virtual bool textInputPlayingRecording() = 0;
    virtual void textInputSendKeysym(uint16_t keysym, bool pressed) = 0;
    virtual void textInputSendString(ZString* text) = 0;
    // A playback action ("playPauseToggle", "speedUp" ...).
    virtual void textInputPerform(const char* action) = 0;
    // The field's text after a change, for the window's last string.
    virtual void textInputChanged(ZString* current) = 0;
  };

  explicit HVViewerTextInput(Host& host) : m_host(host) {}

  // A key went up (an X key symbol); only the keys whose presses come as
  // editing commands or a typed space are sent.
  void keyUp(uint32_t keysym);
  // An editing command ("insertNewline:", "moveLeft:" ...); true when
  // taken.
  bool doCommand(const char* command);
  // Text typed (committed by the input method) or deleted from the end.
  void insertText(const std::string& utf8);
  void deleteBackward();
  void textDidChange(const std::u16string& current);
  const std::u16string& previousText() const { return m_previousText; }
  const std::u16string& fieldText() const { return m_fieldText; }

 private:
  Host& m_host;
  // The field never ends empty: a space keeps a deletion at its start
  // visible as a change.
  std::u16string m_fieldText = u" ";
  std::u16string m_previousText = u" ";
};
