/*
 * Runs a VNC server with X clients on its display, and converts pictures to and from the files the
 * X tools use. start() retries launch() with a fresh port and display when another process took
 * them; restart() calls launch() once for the old pair. launch() counts as successful when the
 * log, the X socket and an RFB greeting agree. m_server, m_clients and m_killed record which
 * processes and leftovers stop() and removeLeftovers() still have to deal with. showPicture()
 * writes an XWD file for xwud, then compares screenshots, which pass through decodeXwd(), until
 * the pixels match.
 */
#include "support/XvncPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/LoopbackPeer.h"
#include "support/Wait.h"

namespace wztest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 20 ms: the peer's processes give no other signal to wait on,
// and each look connects or runs a program.
bool waitFor(const std::function<bool()>& condition, double seconds) {
  return wztest::waitUntil(condition, seconds, 0.02);
}

uint32_t get32(const std::string& s, size_t offset, bool bigEndian) {
  // The inner cast drops the sign of char: a byte 0x80 would otherwise widen to 0xFFFFFF80 and
  // spoil the bytes above it. The offset is not checked here, so callers compare the size first.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[offset + i])); };
  return bigEndian ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3)
                   : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}

void put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

// Counts the zero bits below the mask's lowest set bit: 0xFF00 gives 8. An empty mask gives 0, and
// the test for it keeps the loop from running for ever.
int shiftOf(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && !(mask & 1)) mask >>= 1, ++shift;
  return shift;
}

// True once a connection to the port gets the server's version message.
// The probe leaves before any security step, so it counts as no failure.
bool greets(uint16_t port) {
  const int fd = connectToLoopback(port);
  if (fd < 0) return false;
  char version[12];
  size_t got = 0;
  pollfd entry{fd, POLLIN, 0};
  // The 12 bytes may come in several pieces, so reads add up until the message is whole. Each
  // piece has 2 s to arrive; silence, an error or a closed connection ends the loop with got too
  // small, which the result reports as false.
  while (got < sizeof version && poll(&entry, 1, 2000) > 0) {
    const ssize_t n = read(fd, version + got, sizeof version - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == sizeof version && std::memcmp(version, "RFB ", 4) == 0;
}

}  // namespace

XvncPeer::~XvncPeer() {
  // stop() goes first so that no server is using the display when its files are removed. It sends
  // SIGTERM here, so a server recorded in m_killed by an earlier SIGKILL stays recorded for the
  // next call.
  stop();
  removeLeftovers();
}

bool XvncPeer::available(bool tightvnc) {
  for (const char* tool : {tightvnc ? "Xtightvnc" : "Xvnc", "xwd", "xwud"})
    if (findProgram(tool).empty()) return false;
  return true;
}

bool XvncPeer::spawn(std::vector<std::string> arguments, const std::string& outputFile,
                     pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // argv borrows the strings' own buffers; arguments is this call's copy and outlives the spawn.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = spawnWatched(pid, argv[0], &actions, argv.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

bool XvncPeer::start(const Options& options) {
  // The port and display are free when chosen, but another test process may
  // take either before the server binds it; the server then dies at once,
  // and a fresh pair is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The log grows across attempts. Remembering its size lets the code below look at this
    // attempt's lines alone; an old bind error would otherwise cause a retry for an unrelated
    // failure.
    const size_t logged = log().size();
    if (launch(options)) return true;
    const std::string all = log();
    const std::string said = logged < all.size() ? all.substr(logged) : std::string();
    // Two cases end the attempts at once: a server that runs but did not answer, and one that
    // failed for a reason other than a taken port or display, such as a bad argument, which would
    // fail again.
    if (m_server > 0 || (said.find("Address already in use") == std::string::npos &&
                         said.find("already active") == std::string::npos))
      return false;
  }
  return false;
}

bool XvncPeer::restart() { return restart(m_options); }

bool XvncPeer::restart(const Options& options) {
  // The port is 0 until a first launch has chosen one, so there is no place to return to yet.
  if (m_port == 0) return false;
  return launch(options, true);
}

bool XvncPeer::launch(const Options& options, bool samePlace) {
  stop();
  const std::string xvnc = findProgram(options.tightvnc ? "Xtightvnc" : "Xvnc");
  if (xvnc.empty() || m_folder.path().empty()) return false;
  // restart() without arguments passes m_options itself, so this may be a self-assignment, which
  // leaves the values as they are.
  m_options = options;
  // A server started again in the same place takes over what the killed
  // one left.
  if (samePlace) {
    m_killed = -1;
  } else {
    // This must come before the new display is chosen, because the paths of the leftovers are
    // built from the old m_display.
    removeLeftovers();
    m_port = freeLoopbackPort();
    m_display = freeXDisplay();
  }
  if (m_port == 0 || m_display < 0) return false;
  std::vector<std::string> args = {xvnc,
                                   display(),
                                   "-rfbport", std::to_string(m_port),
                                   "-interface", "127.0.0.1",
                                   "-nolisten", "tcp",
                                   "-geometry", std::to_string(options.width) + "x" +
                                                    std::to_string(options.height),
                                   "-depth", std::to_string(options.depth)};
  if (options.tightvnc) {
    args.insert(args.end(), {"-localhost", "-alwaysshared"});
  } else {
    args.insert(args.end(), {"-noreset", "-SecurityTypes", options.securityTypes, "-AlwaysShared",
                             "-BlacklistThreshold=1000000"});
  }
  if (!options.password.empty()) {
    const std::string file = m_folder.path() + "/passwd";
    const std::string vncpasswd = findProgram("vncpasswd");
    if (vncpasswd.empty()) return false;
    const std::string input = m_folder.path() + "/passwd.in";
    std::ofstream(input) << options.password << "\n";
    // runClient() serves here for its wait and exit status. The server is not up yet, and
    // vncpasswd needs no display: it turns the plain text on its input into the password file on
    // its output.
    const int status = runClient({"/bin/sh", "-c", vncpasswd + " -f < " + input + " > " + file});
    if (status != 0) return false;
    if (options.tightvnc)
      args.insert(args.end(), {"-rfbauth", file});
    else
      args.push_back("-PasswordFile=" + file);
  }
  // Extra arguments come last so that they can override the ones chosen above.
  for (const auto& a : options.extraArguments) args.push_back(a);
  // A later -rfbport wins over the one chosen here.
  for (size_t i = 0; i + 1 < options.extraArguments.size(); ++i)
    if (options.extraArguments[i] == "-rfbport")
      m_port = static_cast<uint16_t>(std::stoi(options.extraArguments[i + 1]));
  if (!spawn(args, m_folder.path() + "/xvnc.log", &m_server)) {
    m_server = -1;
    return false;
  }
  const bool listening = waitFor(
      [&] {
        // An exit ends the wait at once, and clearing m_server tells start() that the server died
        // rather than hung. The reaped number is taken from the janitor because the system may
        // give it to another process.
        if (waitpid(m_server, nullptr, WNOHANG) == m_server) {
          TestJanitor::forget(Leftover::kProcessGroup, std::to_string(m_server));
          m_server = -1;
          return true;
        }
        // After a restart the log still holds the line of the earlier run, and a killed server's
        // socket file may remain. Both can therefore be true too early, and the greeting asked for
        // below settles it.
        return log().find("Listening for VNC connections") != std::string::npos &&
               access(("/tmp/.X11-unix/X" + std::to_string(m_display)).c_str(), F_OK) == 0;
      },
      20);
  // The server says it listens before it has finished starting; a client
  // with a short read time-out would meet that delay as a silent server.
  return listening && m_server > 0 && waitFor([&] { return greets(m_port); }, 20);
}

void XvncPeer::stop(int signal) {
  // Clients end while their display still exists; the server follows.
  for (pid_t pid : m_clients) stopWatched(pid, signal);
  m_clients.clear();
  if (m_server > 0) {
    stopWatched(m_server, signal);
    // An X server ended by SIGTERM removes its lock and socket itself. After SIGKILL they stay, so
    // the process number is kept for removeLeftovers().
    if (signal == SIGKILL) m_killed = m_server;
  }
  m_server = -1;
}

void XvncPeer::removeLeftovers() {
  if (m_killed <= 0) return;
  // Only while the lock still names the killed server: a later one owns it.
  const std::string lock = "/tmp/.X" + std::to_string(m_display) + "-lock";
  // The lock file holds its owner's process number as padded text, and atoi skips the padding. A
  // missing file reads as an empty string and gives 0, which cannot match because m_killed is
  // above 0 here.
  if (std::atoi(readFile(lock).c_str()) == m_killed) {
    unlink(lock.c_str());
    unlink(("/tmp/.X11-unix/X" + std::to_string(m_display)).c_str());
  }
  m_killed = -1;
}

std::string XvncPeer::log() const { return readFile(m_folder.path() + "/xvnc.log"); }

int XvncPeer::runClient(std::vector<std::string> arguments) {
  // env sets DISPLAY for the client alone; the test process keeps its own environment.
  std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=" + display()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  pid_t pid = -1;
  if (!spawn(args, m_folder.path() + "/clients.log", &pid)) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  TestJanitor::forget(Leftover::kProcessGroup, std::to_string(pid));
  // A client ended by a signal gives -1, the same as one that could not be spawned.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XvncPeer::startClient(std::vector<std::string> arguments, const std::string& outputFile) {
  std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=" + display()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  pid_t pid = -1;
  if (!spawn(args, outputFile, &pid)) return false;
  // The client is not waited for here; stop() ends it through this list.
  m_clients.push_back(pid);
  return true;
}

bool XvncPeer::showPicture(const XvncPicture& picture) {
  // An XWD file (header most significant byte first) of 32-bit TrueColor
  // pixels in the server's order, blue in the low byte.
  const std::string name = "wz";
  std::string file;
  // The header is 25 fields of 4 bytes, then the name and its zero byte: 100 + 2 + 1 = 103.
  // decodeXwd() finds the fields at the same offsets, for example the bits per pixel, the twelfth
  // field, at 44.
  const uint32_t header = 100 + static_cast<uint32_t>(name.size()) + 1;
  const auto w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
  for (uint32_t v : {header, 7u, 2u, 24u, w, h, 0u, 0u, 32u, 0u, 32u, 32u, w * 4, 4u, 0xFF0000u,
                     0xFF00u, 0xFFu, 8u, 256u, 0u, w, h, 0u, 0u, 0u})
    put32(file, v);
  file += name;
  file.push_back('\0');
  for (int64_t y = 0; y < picture.height; ++y) {
    for (int64_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.pixel(x, y);
      // Red 0x11, green 0x22, blue 0x33 become the bytes 33 22 11 00, which is 0x00112233 with the
      // least significant byte first, as the masks in the header expect.
      file.push_back(static_cast<char>(p[2]));
      file.push_back(static_cast<char>(p[1]));
      file.push_back(static_cast<char>(p[0]));
      file.push_back('\0');
    }
  }
  const std::string path = m_folder.path() + "/picture.xwd";
  std::ofstream(path, std::ios::binary) << file;
  const std::string xwud = findProgram("xwud");
  pid_t pid = -1;
  if (xwud.empty() ||
      !spawn({"/usr/bin/env", "DISPLAY=" + display(), xwud, "-noclick", "-geometry", "+0+0",
              "-in", path},
             m_folder.path() + "/clients.log", &pid))
    return false;
  // Listed before the wait, so that stop() ends the window's process even when the picture does
  // not appear.
  m_clients.push_back(pid);
  return waitFor(
      [&] {
        XvncPicture shot;
        // The screen may be larger than the picture, since its top-left part is compared. A
        // smaller screen can never match, and the call then lasts the full 20 s. Alpha is left out
        // of the comparison.
        if (!screenshot(shot) || shot.width < picture.width || shot.height < picture.height)
          return false;
        for (int64_t y = 0; y < picture.height; ++y)
          for (int64_t x = 0; x < picture.width; ++x)
            if (std::memcmp(shot.pixel(x, y), picture.pixel(x, y), 3) != 0) return false;
        return true;
      },
      20);
}

bool XvncPeer::screenshot(XvncPicture& out) {
  const std::string xwd = findProgram("xwd");
  const std::string path = m_folder.path() + "/screen.xwd";
  // runClient() returns after xwd has exited, so the file is complete when it is read.
  if (xwd.empty() || runClient({xwd, "-root", "-silent", "-out", path}) != 0) return false;
  return decodeXwd(readFile(path), out);
}

int freeXDisplay() {
  // Starting from the process number spreads parallel tests over displays 100 to 899. Process
  // 12345 starts at 445, and the search wraps from 899 to 100. Nothing is reserved: the number can
  // be taken before a server binds it, so callers must be ready to try again.
  const int start = 100 + static_cast<int>(getpid() % 800);
  for (int i = 0; i < 800; ++i) {
    const int n = 100 + (start - 100 + i) % 800;
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) return n;
  }
  return -1;
}

bool decodeXwd(const std::string& s, XvncPicture& out) {
  // get32() does not check its offset; the fixed part of the header, 100 bytes, must be there
  // before any field is read.
  if (s.size() < 100) return false;
  const uint32_t headerSize = get32(s, 0, true);
  if (headerSize < 100 || get32(s, 4, true) != 7) return false;
  const uint32_t width = get32(s, 16, true), height = get32(s, 20, true);
  const bool msbFirst = get32(s, 28, true) == 1;
  const uint32_t bitsPerPixel = get32(s, 44, true), bytesPerLine = get32(s, 48, true);
  const uint32_t redMask = get32(s, 56, true), greenMask = get32(s, 60, true),
                 blueMask = get32(s, 64, true);
  const uint32_t colours = get32(s, 76, true);
  // Pixels follow the header and a colour table of 12 bytes an entry: a header of 103 bytes and
  // 256 entries put them at 103 + 3072 = 3175. The sums are in 64 bits so that large fields cannot
  // wrap round and pass the size check.
  const uint64_t start = uint64_t{headerSize} + uint64_t{colours} * 12;
  if (bitsPerPixel != 32 || start + uint64_t{bytesPerLine} * height > s.size() ||
      bytesPerLine < width * 4)
    return false;
  out.width = width;
  out.height = height;
  out.rgba.assign(size_t{width} * height * 4, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are bytesPerLine apart, which may exceed width * 4 when the dump pads them; the
      // output has no padding.
      const uint32_t v = get32(s, start + uint64_t{y} * bytesPerLine + x * 4, msbFirst);
      uint8_t* p = out.pixel(x, y);
      // With the mask 0xFF0000, the pixel 0x00112233 gives 0x110000, and shifting by 16 leaves red
      // 0x11.
      p[0] = static_cast<uint8_t>((v & redMask) >> shiftOf(redMask));
      p[1] = static_cast<uint8_t>((v & greenMask) >> shiftOf(greenMask));
      p[2] = static_cast<uint8_t>((v & blueMask) >> shiftOf(blueMask));
      p[3] = 0xFF;
    }
  }
  return true;
}

bool readPPM(const std::string& file, XvncPicture& out) {
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, max = 0;
  // The format has one whitespace byte between the maximum and the pixels. fscanf leaves it
  // unread, so fgetc takes it; otherwise every component would be off by one byte.
  const bool header = fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && fgetc(f) != EOF;
  std::vector<uint8_t> rgb(header && w > 0 && h > 0 ? size_t(w) * size_t(h) * 3 : 0);
  const bool read = header && max == 255 && fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
  fclose(f);
  if (!read) return false;
  out.width = w, out.height = h;
  // Filling with 0xFF makes the picture opaque, as the loop below writes the three colour bytes
  // and skips the fourth.
  out.rgba.assign(size_t(w) * size_t(h) * 4, 0xFF);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    for (int k = 0; k < 3; ++k) out.rgba[i * 4 + k] = rgb[i * 3 + k];
  return true;
}

}  // namespace wztest
