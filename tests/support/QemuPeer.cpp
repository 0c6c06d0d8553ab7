/*
 * Boots a tiny guest in QEMU so that VNC clients have a real server with a known screen to talk
 * to. Starting writes a floppy image from the boot code, builds the command line from the options,
 * spawns QEMU and connects to its QMP socket. From then on everything goes over that one
 * connection: commands are single JSON lines, and answers are cut from a shared buffer, with
 * events passed over. The VNC port is learned from QMP, and the start counts as done only when the
 * guest's first picture has settled. The other calls need a successful start before them.
 */
#include "support/QemuPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

namespace wztest {

namespace {

// The guest: a boot sector that sets a 32-bit Bochs VBE mode of 240x160
// and draws four bands: flat (its blue the ASCII code of the last key read,
// 'A' at first), a checkerboard, a gradient and noise. Each key moves it on
// to 320x200, 200x120, 2304x96 and back, drawing again. The bytes up to the
// boot signature, from tests/support/QemuTestGuest.S (see there).
const uint8_t kBootCode[] = {
    0xfa, 0x31, 0xc0, 0x8e, 0xd8, 0x8e, 0xd0, 0xbc, 0x00, 0x7c, 0xfb, 0xc6, 0x06, 0x63, 0x7d, 0x41,
    0xc7, 0x06, 0x64, 0x7d, 0x00, 0x00, 0x8b, 0x1e, 0x64, 0x7d, 0xc1, 0xe3, 0x02, 0x8b, 0x87, 0x53,
    0x7d, 0xa3, 0x66, 0x7d, 0x8b, 0x87, 0x55, 0x7d, 0xa3, 0x68, 0x7d, 0xc1, 0xe8, 0x02, 0xa3, 0x6a,
    0x7d, 0xd1, 0xe0, 0xa3, 0x6c, 0x7d, 0x03, 0x06, 0x6a, 0x7d, 0xa3, 0x6e, 0x7d, 0x66, 0xc7, 0x06,
    0x74, 0x7d, 0x39, 0x30, 0x00, 0x00, 0xb8, 0x04, 0x00, 0x31, 0xdb, 0xe8, 0xfa, 0x00, 0xb8, 0x01,
    0x00, 0x8b, 0x1e, 0x66, 0x7d, 0xe8, 0xf0, 0x00, 0xb8, 0x02, 0x00, 0x8b, 0x1e, 0x68, 0x7d, 0xe8,
    0xe6, 0x00, 0xb8, 0x03, 0x00, 0xbb, 0x20, 0x00, 0xe8, 0xdd, 0x00, 0xb8, 0x04, 0x00, 0xbb, 0x01,
    0x00, 0xe8, 0xd4, 0x00, 0xb8, 0x05, 0x00, 0x31, 0xdb, 0xe8, 0xcc, 0x00, 0xc7, 0x06, 0x70, 0x7d,
    0x00, 0x00, 0xb8, 0x00, 0xa0, 0x8e, 0xc0, 0x31, 0xff, 0x31, 0xf6, 0x31, 0xc9, 0x3b, 0x36, 0x6a,
    0x7d, 0x72, 0x2d, 0x3b, 0x36, 0x6c, 0x7d, 0x72, 0x35, 0x3b, 0x36, 0x6e, 0x7d, 0x72, 0x50, 0x66,
    0xa1, 0x74, 0x7d, 0x66, 0x69, 0xc0, 0x6d, 0x4e, 0xc6, 0x41, 0x66, 0x05, 0x39, 0x30, 0x00, 0x00,
    0x66, 0xa3, 0x74, 0x7d, 0x66, 0xc1, 0xe8, 0x08, 0x66, 0x25, 0xff, 0xff, 0xff, 0x00, 0xeb, 0x45,
    0x66, 0x0f, 0xb6, 0x06, 0x63, 0x7d, 0x66, 0x0d, 0x00, 0x60, 0x20, 0x00, 0xeb, 0x37, 0x89, 0xc8,
    0xc1, 0xe8, 0x03, 0x89, 0xf2, 0xc1, 0xea, 0x02, 0x31, 0xd0, 0xa9, 0x01, 0x00, 0x74, 0x08, 0x66,
    0xb8, 0x00, 0xf0, 0xff, 0x00, 0xeb, 0x1e, 0x66, 0xb8, 0x80, 0x10, 0x10, 0x00, 0xeb, 0x16, 0x66,
    0x0f, 0xb6, 0xc1, 0x66, 0xc1, 0xe0, 0x10, 0x89, 0xf2, 0xd1, 0xe2, 0x88, 0xd4, 0x89, 0xca, 0x01,
    0xf2, 0xd1, 0xea, 0x88, 0xd0, 0x66, 0xab, 0x85, 0xff, 0x75, 0x0e, 0xff, 0x06, 0x70, 0x7d, 0xb8,
    0x05, 0x00, 0x8b, 0x1e, 0x70, 0x7d, 0xe8, 0x2f, 0x00, 0x41, 0x3b, 0x0e, 0x66, 0x7d, 0x0f, 0x82,
    0x6b, 0xff, 0x46, 0x3b, 0x36, 0x68, 0x7d, 0x0f, 0x82, 0x60, 0xff, 0x30, 0xe4, 0xcd, 0x16, 0xa2,
    0x63, 0x7d, 0xff, 0x06, 0x64, 0x7d, 0x83, 0x3e, 0x64, 0x7d, 0x04, 0x0f, 0x82, 0xd7, 0xfe, 0xc7,
    0x06, 0x64, 0x7d, 0x00, 0x00, 0xe9, 0xce, 0xfe, 0xba, 0xce, 0x01, 0xef, 0xba, 0xcf, 0x01, 0x89,
    0xd8, 0xef, 0xc3, 0xf0, 0x00, 0xa0, 0x00, 0x40, 0x01, 0xc8, 0x00, 0xc8, 0x00, 0x78, 0x00, 0x00,
    0x09, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x66, 0x90,
};

}  // namespace

// A failure after the spawn leaves the process, and perhaps the QMP connection, in the members for
// stop() to take back.
bool QemuPeer::start(const Options& options) {
  const std::string disk = m_folder.at("boot.img");
  // The size of a 1.44 MB floppy, 2880 sectors of 512 bytes.
  std::vector<uint8_t> image(1474560, 0);
  std::copy(std::begin(kBootCode), std::end(kBootCode), image.begin());
  // The BIOS boots a sector only when its last two bytes are this signature.
  image[510] = 0x55, image[511] = 0xAA;
  // The mode table's first entry: width and height, little-endian words.
  const uint8_t modes[] = {0xf0, 0x00, 0xa0, 0x00, 0x40, 0x01, 0xc8, 0x00};
  // The table is found by its content, the first two modes together, so its offset need not be
  // known here. A guest built with other modes there makes the start fail.
  const auto table =
      std::search(image.begin(), image.begin() + 510, std::begin(modes), std::end(modes));
  if (table == image.begin() + 510) return false;
  // Low byte first: a width of 800, 0x0320, is stored as 0x20, 0x03.
  table[0] = uint8_t(options.firstWidth), table[1] = uint8_t(options.firstWidth >> 8);
  table[2] = uint8_t(options.firstHeight), table[3] = uint8_t(options.firstHeight >> 8);
  if (FILE* f = fopen(disk.c_str(), "wb")) {
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
  }
  // QEMU takes the first free display of the range; QMP says which.
  const uint16_t free = freeLoopbackPort();
  // VNC display n listens on port 5900 + n. A free port of 45000 gives display 39100 and a range
  // up to 39300; a free port of 5900 or less gives display 100, port 6000.
  const int first = free > 5900 ? free - 5900 : 100;
  std::string vnc = "127.0.0.1:" + std::to_string(first) + ",to=" + std::to_string(first + 200);
  // A port the caller asks for replaces the range, so QEMU has no other to fall back on: 5905
  // becomes display 5. A port below 5900 leaves the range in place.
  if (options.port >= 5900) vnc = "127.0.0.1:" + std::to_string(options.port - 5900);
  // This only demands a password; the password itself is given later through setPassword().
  if (options.password) vnc += ",password=on";
  if (options.lossy) vnc += ",lossy=on";
  // Software emulation (tcg) needs no KVM on the host. With wait=off the guest boots without
  // waiting for a QMP client.
  std::vector<std::string> args = {
      program(), "-display", "none", "-nodefaults", "-vga", "std", "-machine", "accel=tcg",
      "-m", "16", "-no-reboot", "-drive", "file=" + disk + ",format=raw,if=floppy", "-qmp",
      "unix:" + m_folder.at("qmp.sock") + ",server=on,wait=off"};
  // Both kinds of credentials use the id tls0, which must be unique within one QEMU, so options
  // carry at most one of them.
  if (!options.x509Folder.empty()) {
    args.insert(args.end(), {"-object", "tls-creds-x509,id=tls0,endpoint=server,verify-peer=" +
                                            std::string(options.verifyPeer ? "on" : "off") +
                                            ",dir=" + options.x509Folder});
    vnc += ",tls-creds=tls0";
  }
  if (options.anonymousTLS) {
    args.insert(args.end(), {"-object", "tls-creds-anon,id=tls0,endpoint=server"});
    vnc += ",tls-creds=tls0";
  }
  // Appended as it stands, so the extra text brings its own leading comma.
  vnc += options.extraVnc;
  args.insert(args.end(), {"-vnc", vnc});
  if (!spawnLogged(args, m_folder.at("qemu.log"), 0600, &m_pid)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The socket exists only once QEMU has got far enough to create it, so early connects fail and
  // are tried again on a fresh descriptor.
  while (m_qmp < 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", m_folder.at("qmp.sock").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      m_qmp = fd;
    else
      close(fd);
  }
  // QEMU greets each QMP client with a line holding "QMP", and takes other commands only after
  // qmp_capabilities.
  if (readReply().find("QMP") == std::string::npos) return false;
  if (command(R"({"execute":"qmp_capabilities"})").find("return") == std::string::npos)
    return false;
  const std::string vncInfo = command(R"({"execute":"query-vnc"})");
  const size_t at = vncInfo.find("\"service\": \"");
  if (at == std::string::npos) return false;
  // The 12 skips the searched text itself, up to the first digit; atoi stops at the closing quote.
  m_port = static_cast<uint16_t>(atoi(vncInfo.c_str() + at + 12));
  XvncPicture shot;
  return m_port != 0 && waitForScreen(options.firstWidth, options.firstHeight, shot);
}

// Resetting both members to -1 makes a second call do nothing.
void QemuPeer::stop() {
  if (m_qmp >= 0) close(m_qmp);
  m_qmp = -1;
  if (m_pid > 0) stopWatched(m_pid, SIGKILL);
  m_pid = -1;
}

// Gives the first line that is not an event, or an empty string when sending or reading fails.
// That line can also be an error object, which is why callers look for "return". MSG_NOSIGNAL
// turns a vanished QEMU into a failed send instead of a SIGPIPE.
std::string QemuPeer::command(const std::string& json) {
  const std::string line = json + "\n";
  if (m_qmp < 0 || send(m_qmp, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
    return {};
  for (;;) {
    std::string reply = readReply();
    if (reply.empty() || reply.find("\"event\"") == std::string::npos) return reply;
  }
}

// The password goes into the JSON unescaped, so it must hold no quotes or backslashes.
bool QemuPeer::setPassword(const std::string& password) {
  return command(R"({"execute":"change-vnc-password","arguments":{"password":")" + password +
                 "\"}}")
             .find("\"return\"") != std::string::npos;
}

// Success means that QEMU accepted the key, not that the guest has redrawn; waitForScreen() is for
// that.
bool QemuPeer::pressKey(const std::string& qcode) {
  return command(R"({"execute":"send-key","arguments":{"keys":[{"type":"qcode","data":")" +
                 qcode + "\"}]}}")
             .find("\"return\"") != std::string::npos;
}

bool QemuPeer::screendump(XvncPicture& out) {
  const std::string file = m_folder.at("shot.ppm");
  // With the old file gone, an earlier shot cannot be read as the new one.
  unlink(file.c_str());
  if (command(R"({"execute":"screendump","arguments":{"filename":")" + file + "\"}}")
          .find("return") == std::string::npos)
    return false;
  return readPPM(file, out);
}

// The guest draws its screen bit by bit, so the right size alone does not mean a finished picture.
// Two successive dumps must hold the same pixels; the first is compared with an empty picture, so
// at least two are taken.
bool QemuPeer::waitForScreen(int64_t width, int64_t height, XvncPicture& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  XvncPicture last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screendump(out) && out.width == width && out.height == height &&
        out.rgba == last.rgba)
      return true;
    last = out;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// One recv may bring several lines or part of one. If an event and a reply arrive together, this
// call returns the event and leaves the reply in m_buffer, where the next call finds it without
// touching the socket.
std::string QemuPeer::readReply() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const size_t end = m_buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = m_buffer.substr(0, end);
      m_buffer.erase(0, end + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() > deadline) return {};
    char chunk[4096];
    pollfd p = {m_qmp, POLLIN, 0};
    // Short waits of 100 ms bring the loop back to the deadline check while QEMU is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(m_qmp, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    m_buffer.append(chunk, size_t(n));
  }
}

}  // namespace wztest
