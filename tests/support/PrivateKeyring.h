// A GNOME Keyring of its own for tests of the Secret Service, so that
// nothing reaches the user's keyring. A test runs twice: the outer run
// starts this program again, for that one test, inside a private session
// bus (dbus-run-session, which starts and stops a dbus-daemon of its own)
// with a throw-away home and XDG folders; the inner run starts
// gnome-keyring-daemon there with a new login keyring, unlocked with a
// throw-away password, does the checks and stops the daemon.
// PrivateKeyringTest (support/PrivateKeyringTest.h) is the GoogleTest
// fixture over this.
//
// Threading: the owning test's thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wztest {

class PrivateKeyring {
 public:
  // Empty when dbus-run-session and gnome-keyring-daemon are installed;
  // otherwise what is missing.
  static std::string missing();
  // Whether this process is an inner run.
  static bool inside();

  struct Run {
    bool ended = false;  // false: it was killed at the time-out
    int status = -1;     // as waitpid gives it
    std::string output;  // its standard output and error
  };
  // The outer run: this program again with the arguments, inside a private
  // session bus with a throw-away home, waited for at most the seconds.
  static Run runInside(const std::vector<std::string>& arguments, int seconds = 90);

  PrivateKeyring() = default;
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The inner run: starts the keyring daemon with a new, unlocked login
  // keyring and waits until it serves org.freedesktop.secrets on the
  // session bus. Empty, or what went wrong. Refuses to run outside a
  // throw-away home.
  std::string start();

 private:
  pid_t m_daemon = -1;
};

}  // namespace wztest
