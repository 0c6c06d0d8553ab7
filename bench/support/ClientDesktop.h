// A desktop for running the client as a person does, in benchmarks: a
// private X server, a private session bus and a throw-away home with its
// XDG folders, and programs started in it as leaders of watched process
// groups.
//
// Threading: one thread uses a desktop at a time. Benchmark code only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TestJanitor.h"
#include "support/XvfbServer.h"

namespace wzbench {

class ClientDesktop {
 public:
  // Starts the X server and the bus; ready() tells whether both run.
  ClientDesktop();
  ~ClientDesktop();
  ClientDesktop(const ClientDesktop&) = delete;
  ClientDesktop& operator=(const ClientDesktop&) = delete;

  bool ready() const { return !m_busAddress.empty(); }
  const std::string& busAddress() const { return m_busAddress; }
  // ":N".
  std::string display() const { return m_server.display(); }
  const std::string& home() const { return m_home.path(); }

  // This process's environment with the desktop's home, X display and bus.
  std::vector<std::string> environment() const;
  // Starts the program with the arguments in the desktop, its output
  // thrown away; the pid, or -1.
  pid_t start(const std::string& program, const std::vector<std::string>& arguments) const;
  // Ends a program start() started and waits for it.
  static void stop(pid_t pid);

 private:
  wztest::XvfbServer m_server;
  wztest::TempFolder m_home{"wz-bench-home-"};
  pid_t m_bus = -1;
  std::string m_busAddress;
};

}  // namespace wzbench
