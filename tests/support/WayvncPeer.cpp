/*
 * Sets up a headless desktop in a temporary folder and lets tests compare what a VNC client did
 * with what the desktop shows. start() configures and launches sway, polls until its two sockets
 * appear in the folder, then configures and launches wayvnc. The socket names feed command(),
 * which builds the command line and environment for the programs run from then on. Results come
 * back as a log of bindings or as screenshots, both polled against a 20-second deadline.
 * startServer() reads the wayvnc.conf that start() wrote, so start() comes first.
 */
#include "support/WayvncPeer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "support/LoopbackPeer.h"

namespace wztest {

namespace {

// The uid the desktop runs as when the tests run as root.
constexpr uid_t kDesktopUser = 65534;

// The colour of the pointer's one-pixel cursor (its hot spot).
constexpr uint8_t kCursorColour[3] = {0xFF, 0x00, 0xFF};

// The keys and buttons sway is bound to note, by sway's names: each
// binding appends its name to a log file of the desktop.
const char* const kBindings[] = {
    "a", "Shift+z", "Ctrl+Alt+Delete", "F5", "Return", "Mod4+Tab", "Escape", "Ctrl+c",
    "--whole-window button1", "--whole-window button2", "--whole-window button3",
    "--whole-window button4", "--whole-window button5"};

}  // namespace

bool WayvncPeer::available() {
  for (const char* name : {"sway", "swaymsg", "swaybg", "wayvnc", "grim", "env"})
    if (findProgram(name).empty()) return false;
  // setpriv is needed only under root, where command() uses it to switch to the desktop's user.
  return geteuid() != 0 || !findProgram("setpriv").empty();
}

bool WayvncPeer::start(const Options& options) {
  m_options = options;
  if (m_folder.path().empty() || !own(m_folder.path())) return false;
  mkdir(m_folder.at("icons").c_str(), 0755);
  mkdir(m_folder.at("icons/wztest").c_str(), 0755);
  mkdir(m_folder.at("icons/wztest/cursors").c_str(), 0755);
  // A cursor of one opaque pixel at its hot spot: the pointer's position
  // shows on the screen without hiding the picture around it.
  std::string cursor = "Xcur";
  // The 28 is the file offset of the image chunk: 4 bytes of magic, three header words and three
  // words for the one table entry, 4 + 12 + 12 = 28. The 24 is the cursor size that sway.conf asks
  // for.
  for (uint32_t v : {16u, 0x10000u, 1u, 0xFFFD0002u, 24u, 28u, 36u, 0xFFFD0002u, 24u, 1u, 1u,
                     1u, 0u, 0u, 0u})
    appendLE(cursor, v);
  appendLE(cursor, 0xFF000000u | uint32_t(kCursorColour[0]) << 16 |
                       uint32_t(kCursorColour[1]) << 8 | kCursorColour[2]);
  for (const char* name : {"left_ptr", "default"})
    if (!write("icons/wztest/cursors/" + std::string(name), cursor)) return false;
  std::string config = "xwayland disable\nseat seat0 xcursor_theme wztest 24\n";
  config += "output HEADLESS-1 mode " + std::to_string(options.width) + "x" +
            std::to_string(options.height) + " bg #204080 solid_color\n";
  for (const char* binding : kBindings) {
    // The name is what follows the last space: "--whole-window button1" gives button1. Without a
    // space rfind() returns npos, and npos + 1 wraps to 0, so "Ctrl+c" is kept whole.
    const std::string name = std::string(binding).substr(std::string(binding).rfind(' ') + 1);
    config += "bindsym " + std::string(binding) + " exec echo " + name + " >> " +
              m_folder.at("bindings.log") + "\n";
  }
  if (!write("sway.conf", config)) return false;
  if (!spawn({"sway", "-c", m_folder.at("sway.conf")}, "sway.log", &m_sway)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // sway makes its sockets some time after the spawn. Both are needed before going on:
  // WAYLAND_DISPLAY leads wayvnc and grim to the desktop, SWAYSOCK leads swaymsg there.
  while (m_wayland.empty() || m_swaySocket.empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    findSockets();
  }
  std::string server = "address=127.0.0.1\n";
  if (!options.user.empty()) {
    if (!write("cert.pem", options.certificatePEM) || !write("key.pem", options.keyPEM))
      return false;
    server += "enable_auth=true\ncertificate_file=" + m_folder.at("cert.pem") +
              "\nprivate_key_file=" + m_folder.at("key.pem") + "\nusername=" + options.user +
              "\npassword=" + options.password + "\n";
  }
  if (!write("wayvnc.conf", server)) return false;
  if (!startServer()) return false;
  XvncPicture shot;
  return waitForScreen(options.width, options.height, shot);
}

// The port is chosen in one of three ways: startOnFreePort() finds one when none was asked for or
// held yet, the first start takes the one in the options, and a later start keeps m_port, so
// clients find the server at the same address after stopServer().
bool WayvncPeer::startServer() {
  auto launch = [&](uint16_t port) {
    pid_t pid = -1;
    if (!spawn({"wayvnc", "-L", "debug", "-C", m_folder.at("wayvnc.conf"), "127.0.0.1",
                std::to_string(port)},
               "wayvnc.log", &pid))
      return pid_t(-1);
    return pid;
  };
  if (m_options.port == 0 && m_port == 0) {
    m_port = startOnFreePort(launch, &m_wayvnc);
    return m_port != 0;
  }
  if (m_port == 0) m_port = m_options.port;
  m_wayvnc = launch(m_port);
  return m_wayvnc > 0 && waitForListener(m_wayvnc, m_port, false,
                                                 Transport::kTCP, 20);
}

std::string WayvncPeer::serverEnded() const {
  for (auto [pid, name] : {std::pair{m_wayvnc, "wayvnc"}, std::pair{m_sway, "sway"}}) {
    if (pid <= 0) continue;
    // With WNOHANG, waitid() also returns 0 for a child that still runs and leaves si_pid at 0,
    // hence the zeroed info and the comparison of si_pid. WNOWAIT leaves the child to be waited
    // for later.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
      continue;
    const bool killed = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    return std::string(name) + (killed ? " died of signal " : " exited with status ") +
           std::to_string(info.si_status);
  }
  return "";
}

void WayvncPeer::stopServer(int signal) {
  if (m_wayvnc > 0) stopWatched(m_wayvnc, signal);
  // Cleared so that a second stop, or the destructor after one, signals nothing.
  m_wayvnc = -1;
}

void WayvncPeer::stop() {
  stopServer(SIGKILL);
  if (m_sway > 0) stopWatched(m_sway, SIGTERM);
  m_sway = -1;
}

std::string WayvncPeer::log() const {
  return "sway:\n" + read("sway.log") + "wayvnc:\n" + read("wayvnc.log") + "tools:\n" +
         read("tools.log");
}

// With "a\nF5\n" expected, a log of "a\n" is a beginning of it and the wait goes on, while "z\n"
// fails at once instead of at the deadline. Bindings append to the log, so the expected text
// covers everything noted since the desktop started.
bool WayvncPeer::waitForBindings(const std::string& expected) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string noted = bindings();
    if (noted == expected) return true;
    if (noted.size() > expected.size() || expected.compare(0, noted.size(), noted) != 0 ||
        std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int WayvncPeer::run(std::vector<std::string> arguments) {
  std::vector<std::string> args = command(std::move(arguments));
  return runProgram(args, {.output = m_folder.at("tools.log"),
                                   .errors = m_folder.at("tools.log")});
}

bool WayvncPeer::screenshot(XvncPicture& out) {
  const std::string file = m_folder.at("shot.ppm");
  unlink(file.c_str());
  if (run({"grim", "-t", "ppm", file}) != 0) return false;
  return readPPM(file, out);
}

// The first shot is compared with an empty picture, so success takes two shots in a row that
// agree, at least 30 ms apart.
bool WayvncPeer::waitForScreen(int64_t width, int64_t height, XvncPicture& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  XvncPicture last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screenshot(out) && out.width == width && out.height == height && out.rgba == last.rgba)
      return true;
    last = out;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// The picture must have the size of the output: the shot's size is compared with it, and only then
// does centring put it at (0, 0). One differing pixel is accepted, for the cursor.
bool WayvncPeer::showPicture(const XvncPicture& picture, XvncPicture& shot) {
  std::string ppm = "P6\n" + std::to_string(picture.width) + " " +
                    std::to_string(picture.height) + "\n255\n";
  for (size_t i = 0; i < picture.rgba.size(); i += 4)
    ppm.append(reinterpret_cast<const char*>(&picture.rgba[i]), 3);
  // Each picture gets a new file name (picture1.ppm, then picture2.ppm), so a file sway was
  // already told to show is not rewritten.
  const std::string name = "picture" + std::to_string(++m_pictures) + ".ppm";
  if (!write(name, ppm) || !swaymsg("output HEADLESS-1 bg " + m_folder.at(name) + " center"))
    return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (screenshot(shot) && shot.width == picture.width && shot.height == picture.height &&
        differingPixels(shot, picture) <= 1)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// Stops at the first pixel of the cursor's colour, row by row, so a picture that contains this
// colour itself can match before the cursor does. x and y are the loop counters and hold no
// position on false.
bool WayvncPeer::cursorAt(const XvncPicture& shot, int64_t& x, int64_t& y) {
  for (y = 0; y < shot.height; ++y)
    for (x = 0; x < shot.width; ++x)
      if (std::equal(kCursorColour, kCursorColour + 3, shot.pixel(x, y))) return true;
  return false;
}

// Alpha is not compared. Pixels beyond the shorter picture are not counted, so a caller checks the
// sizes first, as showPicture() does.
size_t WayvncPeer::differingPixels(const XvncPicture& a, const XvncPicture& b) {
  size_t count = 0;
  for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4)
    if (!std::equal(&a.rgba[i], &a.rgba[i] + 3, &b.rgba[i])) ++count;
  return count;
}

void WayvncPeer::appendLE(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}

bool WayvncPeer::own(const std::string& path) {
  return geteuid() != 0 || chown(path.c_str(), kDesktopUser, kDesktopUser) == 0;
}

bool WayvncPeer::write(const std::string& name, const std::string& text) {
  FILE* f = fopen(m_folder.at(name).c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose() stands first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only then.
  return fclose(f) == 0 && written && own(m_folder.at(name));
}

std::string WayvncPeer::read(const std::string& name) const {
  return readTextFile(m_folder.at(name));
}

void WayvncPeer::findSockets() {
  DIR* dir = opendir(m_folder.path().c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Passes over wayland-1.lock, the lock file beside the socket wayland-1. The bare name is
    // enough, as clients look for it in XDG_RUNTIME_DIR; sway's socket is kept as a full path.
    if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos)
      m_wayland = name;
    if (name.rfind("sway-ipc.", 0) == 0) m_swaySocket = m_folder.at(name);
  }
  closedir(dir);
}

// Builds "env -i VARIABLES program arguments", with setpriv in front under root. env -i drops the
// tests' own environment, so the DISPLAY or WAYLAND_DISPLAY of a real desktop does not reach these
// programs. arguments must not be empty, since its first entry is replaced.
std::vector<std::string> WayvncPeer::command(std::vector<std::string> arguments) const {
  std::vector<std::string> args;
  if (geteuid() == 0)
    args = {findProgram("setpriv"), "--reuid=" + std::to_string(kDesktopUser),
            "--regid=" + std::to_string(kDesktopUser), "--clear-groups",
            findProgram("env")};
  else
    args = {findProgram("env")};
  args.insert(args.end(),
              {"-i", "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + m_folder.path(),
               "XDG_RUNTIME_DIR=" + m_folder.path(), "XDG_CONFIG_HOME=" + m_folder.path(),
               "XCURSOR_PATH=" + m_folder.at("icons"), "WLR_BACKENDS=headless",
               "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
  if (!m_wayland.empty()) args.push_back("WAYLAND_DISPLAY=" + m_wayland);
  if (!m_swaySocket.empty()) args.push_back("SWAYSOCK=" + m_swaySocket);
  arguments[0] = findProgram(arguments[0]);
  args.insert(args.end(), arguments.begin(), arguments.end());
  return args;
}

bool WayvncPeer::spawn(std::vector<std::string> arguments, const std::string& logName, pid_t* pid) {
  return spawnLogged(command(std::move(arguments)), m_folder.at(logName), 0644, pid);
}

}  // namespace wztest
