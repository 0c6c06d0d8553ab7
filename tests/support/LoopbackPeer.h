// Peers that tests and benchmarks start themselves: finding the program,
// a free port on the loopback address, and starting a server on such a
// port until it listens. A port found free can be taken by someone else
// before the server binds it, so a server that ends (or never listens)
// is tried again on another port.
//
// Threading: any thread. Test and benchmark code only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wztest {

// The program's path on PATH (or /usr/sbin, /sbin, /usr/bin, /bin when
// PATH lacks them); empty when it is not installed.
std::string findProgram(const std::string& name);

// The files a program run by runProgram reads and writes; output and
// errors are appended to (created when missing), and errors go along with
// the output when both name the same file.
struct ProgramFiles {
  std::string input = "/dev/null";
  std::string output = "/dev/null";
  std::string errors = "/dev/null";
};

// Runs the program (its path, then its arguments) to its end with those
// files and this process's environment: its exit status, or -1 when it
// could not be started or ended by a signal.
int runProgram(const std::vector<std::string>& args, const ProgramFiles& files = {});

// Starts the program (its path, then its arguments) as a watched process
// with no input, its output and errors appended to the log file (made with
// the mode when missing); false when it did not start.
bool spawnLogged(std::vector<std::string> args, const std::string& logFile, mode_t mode,
                 pid_t* pid);

// The whole file; empty when it cannot be read.
std::string readTextFile(const std::string& path);

enum class Transport { kTCP, kUDP };

// A port of 127.0.0.1 (or ::1) that nothing uses at the moment: bound
// once, then let go. 0 when none could be had.
uint16_t freeLoopbackPort(bool ipv6 = false, Transport transport = Transport::kTCP);

// A TCP socket listening on the port of 127.0.0.1 (0: one the system
// picks), its number in `bound` when given; -1 when it cannot be had.
int listenOnLoopback(uint16_t port = 0, uint16_t* bound = nullptr, int backlog = 16);

// A TCP connection to the loopback port, or -1.
int connectToLoopback(uint16_t port, bool ipv6 = false);

// Whether a TCP connection to the loopback port is accepted now.
bool acceptsOnLoopback(uint16_t port, bool ipv6 = false);

// Waits until the process listens on the loopback port (TCP: accepts a
// connection; UDP: holds the port), for at most the seconds. False when
// the process ended first or the time is up.
bool waitForListener(pid_t pid, uint16_t port, bool ipv6 = false,
                     Transport transport = Transport::kTCP, double seconds = 10);

struct LoopbackListen {
  bool ipv6 = false;
  Transport transport = Transport::kTCP;
  double seconds = 10;  // for each attempt
  int attempts = 5;
};

// Starts a server on a free loopback port: launch(port) starts it (as a
// watched process group, spawnWatched) and answers its pid, or -1. A
// server that does not come to listen is stopped and started again on
// another port. Answers the port it listens on, with its pid in *pid; 0
// (and -1) when no attempt succeeded.
uint16_t startOnFreePort(const std::function<pid_t(uint16_t port)>& launch, pid_t* pid,
                         const LoopbackListen& how = {});

}  // namespace wztest
