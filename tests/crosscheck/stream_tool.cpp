// The byte streams driven line by line from standard input, for
// streams_crosscheck.py, whose model is written apart from our code. Every
// command answers one line. HEX is lower-case hex ("-" for no bytes); a
// count the stream left untouched prints as "u".
//
//   new mem HEX | new memnull | new file HEX | new sbuf HEX CAP | new dbl HEX
//   new sock                 a loopback TCP pair; the far end is a raw socket
//   read N                   "RC COUNT HEX"
//   new ahead HEX CAP        the read-ahead buffer over memory
//   drain TOTAL STEP         reads of STEP until TOTAL bytes came: "HEX"
//   read2 N / wait2          the doubler's replay stream (read, wait 0 s)
//   wait                     waitReadableFor(0): "RC"
//   poll E                   "BITS"
//   fully N                  readFully (time-out 0.2 s): "RC COUNT HEX"
//   toend                    readToEnd: "null" or "HEX"
//   seek O | pos | end | set | cancel | count
//   psend HEX | pshut        the socket's far end sends / stops sending
//   owrite HEX | ocancel     our socket output stream: "RC"
//   precv                    what the far end has received so far: "HEX"
//   new fout                 a file output stream on a fresh file
//   w HEX | oseek O | opos | oend | flush | fdump
//   new dest CAP | new destfail CAP    write-behind buffer over memory, or
//                            over a socket stream whose socket is closed
//   dw HEX | dflush | dcap | dfree | dspace K T | ddump | dcancel | derrs
//   relay MODE SEED N...     a two-way relay between two loopback pairs
//   tls PORT                 TLS client over a loopback connection: "RC"
//   tread N | twait T | twrite HEX | tget N SECONDS
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ToolResults.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZDoublerInputStream.h"
#include "foundation/ZFileInputStream.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZSourceStreamBuffer.h"
#include "foundation/ZSourceStreamDoubler.h"
#include "foundation/ZStreamingBuffer.h"
#include "foundation/ZString.h"
#include "net/ZIOLoop.h"
#include "net/ZIORelay.h"
#include "net/ZIORelaySingle.h"
#include "net/ZNetTesting.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/FunctionSelector.h"

namespace {

using wztest::FunctionSelector;
// A marker that readLine puts into the count before a call. If it is still there afterwards, the
// stream never wrote the count, which is a different outcome from writing 0.
constexpr uint64_t kUntouched = 0xDEADBEEFCAFEull;

// Takes digits two at a time, so "0aff" gives 10 and 255. A lone digit at the end is dropped,
// because the loop needs a whole pair. Callers must pass hex digits: std::stoul throws on anything
// it can't parse.
std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> out;
  if (text == "-") return out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// An empty range gives "-" rather than nothing, so the answer keeps its number of fields. With n
// at 0 the pointer isn't read and may be null.
std::string hex(const uint8_t* p, uint64_t n) {
  if (!n) return "-";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint64_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string countText(uint64_t count) {
  return count == kUntouched ? "u" : std::to_string(count);
}

// Shared by read, fully, read2 and tread, so that all four answer in the same form. The buffer has
// one byte more than asked for, which keeps data() a real pointer even when n is 0.
std::string readLine(ZInputStream* in, uint64_t n, bool fully) {
  std::vector<uint8_t> buffer(n + 1);
  uint64_t count = kUntouched;
  ZResult r = fully ? in->readFully(buffer.data(), n, &count) : in->read(buffer.data(), n, &count);
  // The printed count is the stream's own, but the bytes shown are capped at n so hex stays inside
  // the buffer. With n at 4 and a reported count of 9, the answer says 9 and shows 4 bytes.
  const uint64_t shown = count == kUntouched ? 0 : std::min(count, n);
  return std::to_string(r.m_code) + " " + countText(count) + " " + hex(buffer.data(), shown);
}

// The process id keeps tools running side by side apart, and the serial keeps files within one run
// apart.
std::string tempPath() {
  static int serial = 0;
  return "/tmp/wz-streamtool-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

// Goes through c_str(), so a zero byte in the value would end the text there.
ZSmartPtr<ZString> text(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value.c_str());
  return out;
}

// Each byte depends on its position and the seed, cut to 8 bits. Since i * 131 repeats every 256
// positions, i >> 8 is added to make the blocks differ: with seed 1, byte 0 is 7 and byte 256 is
// 8. A lost or repeated block therefore changes the hash.
std::vector<uint8_t> pattern(uint64_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 131 + seed * 7 + (i >> 8));
  return out;
}

// Each byte is mixed in before the multiplication, so the order of the bytes matters as well as
// their values. No bytes at all give the starting constant unchanged. Both constants show in every
// relay answer, so changing one changes what the script must expect.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Receives whatever is waiting without blocking.
void drain(int fd, std::vector<uint8_t>& into) {
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // End of stream, nothing waiting and a socket error all end the loop the same way. Callers
    // learn only which bytes came, not why they stopped.
    if (n <= 0) return;
    into.insert(into.end(), buffer, buffer + n);
  }
}

// One State lives for the whole run and is passed to each command. The general commands go through
// "in", while the typed members reach calls that the base stream isn't used for here, such as
// seek. File output and TLS members outlive a later "new", because resetInput doesn't touch them.
struct State {
  // input side
  ZSmartPtr<ZInputStream> in;
  // Also set for sbuf, ahead and dbl, where it is the source beneath the stream in "in". There
  // seek, pos, end and set act on this source directly and bypass the layer above it.
  ZSmartPtr<ZDataInputStream> mem;
  ZSmartPtr<ZData> memData;
  ZSmartPtr<ZFileInputStream> fileIn;
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSmartPtr<ZDoublerInputStream> replay;
  wztest::Pair pair;
  ZSmartPtr<ZSocketOutputStream> sockOut;
  // Grows with each precv and is emptied by resetInput, so precv answers with the whole history
  // rather than just the newest bytes.
  std::vector<uint8_t> peerGot;
  // file output
  ZSmartPtr<ZFileOutputStream> fileOut;
  std::string fileOutPath;
  // write-behind buffer
  ZSmartPtr<ZDestStreamingBuffer> dest;
  ZSmartPtr<ZMutableData> destData;
  // Taken by both the buffer's error listener and derrs, so an error reported from another thread
  // can't change the text while it is being read.
  std::mutex errsMutex;
  std::string errs;
  // TLS
  ZSmartPtr<ZSSLStream> tls;
  ZSmartPtr<ZSSLInputStream> tin;
  ZSmartPtr<ZSSLOutputStream> tout;
  wztest::Pair tlsPair;  // unused server side
  ZSmartPtr<ZSocket> tlsSocket;
};

// Cancels the write-behind buffer before anything is dropped, since its target may be the socket
// stream or data released below. The error text is cleared last, after the buffer is let go, so
// the next command starts with an empty list.
void resetInput(State& s) {
  if (s.dest) ignoreResult(s.dest->cancel(), "only the cancellation matters here");
  s.in = nullptr;
  s.mem = nullptr;
  s.memData = nullptr;
  s.fileIn = nullptr;
  s.doubler = nullptr;
  s.replay = nullptr;
  s.sockOut = nullptr;
  s.pair = {};
  s.peerGot.clear();
  s.dest = nullptr;
  s.destData = nullptr;
  s.errs.clear();
}

// Plays a whole relay session in one command: it sends a pattern each way, pumps the loop on this
// thread, and answers with the sizes and hashes of what arrived plus the failure codes. Other
// commands' state is not touched.
std::string relay(std::istringstream& args) {
  std::string mode;
  uint64_t seed = 0;
  args >> mode >> seed;
  std::vector<uint64_t> chunks;
  // Reads sizes until extraction fails, so the list ends at the end of the line or at the first
  // word that isn't a number. No sizes means a total of 0.
  for (uint64_t n; args >> n;) chunks.push_back(n);
  wztest::Pair c = wztest::connectedPair(kZSocketFamilyIPv4);
  wztest::Pair a = wztest::connectedPair(kZSocketFamilyIPv4);
  if (!c.client || !a.client) return "nopair";
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZIORelay> r;
  // our end of c is the accepted one, the raw far end is c.client
  ZIORelay::createWithSockets(r, loop, c.server, a.server, "xc");
  std::vector<std::string> fails;
  // These callbacks hold references to the local list, so the relay has to be stopped before this
  // function returns.
  r->clientToAgent()->failureCallbacks().add(new FunctionSelector<ZIORelaySingle*, ZResult>(
      [&](ZIORelaySingle*, ZResult x) { fails.push_back("c2a:" + std::to_string(x.m_code)); }));
  r->agentToClient()->failureCallbacks().add(new FunctionSelector<ZIORelaySingle*, ZResult>(
      [&](ZIORelaySingle*, ZResult x) { fails.push_back("a2c:" + std::to_string(x.m_code)); }));
  r->start();
  // Client sends every chunk; the agent sends the same chunks with seed+1.
  uint64_t total = 0;
  for (uint64_t n : chunks) total += n;
  const std::vector<uint8_t> fromClient = pattern(total, seed);
  // A different seed for each direction makes the two hashes differ, so bytes delivered to the
  // wrong side would show.
  const std::vector<uint8_t> fromAgent = pattern(total, seed + 1);
  const int cfd = c.client->descriptor(), afd = a.client->descriptor();
  std::vector<uint8_t> atAgent, atClient;
  uint64_t cSent = 0, aSent = 0;
  size_t cChunk = 0, aChunk = 0;
  uint64_t cChunkSent = 0, aChunkSent = 0;
  bool cShut = false, aShut = false, agentClosed = false;
  // Progress is kept in the caller's variables, so each direction resumes where its last call
  // stopped. A finished chunk leads straight to the next within the same call; only a partial or
  // refused send returns early. With chunks 3, 0 and 5 and room in the socket, one call sends 3,
  // skips the empty chunk, sends 5 and leaves sent at 8.
  auto sendSome = [&](int fd, const std::vector<uint8_t>& all, uint64_t& sent, size_t& chunk,
                      uint64_t& inChunk) {
    while (chunk < chunks.size()) {
      const uint64_t left = chunks[chunk] - inChunk;
      // Handles both a finished chunk and one of size 0. A zero-length send would return 0, which
      // the check below takes as "no room", and the sender would be stuck on that chunk.
      if (left == 0) {
        ++chunk;
        inChunk = 0;
        continue;
      }
      // Must not block, because this same thread also runs the relay loop that makes room.
      // MSG_NOSIGNAL turns a closed far end into an error return instead of a signal that would
      // end the process.
      ssize_t k = send(fd, all.data() + sent, left, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (k <= 0) return;
      sent += static_cast<uint64_t>(k);
      inChunk += static_cast<uint64_t>(k);
      if (inChunk < chunks[chunk]) return;  // one chunk per pass
    }
  };
  // A relay that stalls still yields an answer: after 8 seconds the loop ends and whatever arrived
  // is reported.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < deadline) {
    ignoreResult(loop->run(0.005), "the test checks the outcome, not this call");
    sendSome(cfd, fromClient, cSent, cChunk, cChunkSent);
    if (!agentClosed) sendSome(afd, fromAgent, aSent, aChunk, aChunkSent);
    drain(cfd, atClient);
    if (!agentClosed) drain(afd, atAgent);
    // Closes only the sending half, so replies can still be drained. With a total of 0 this
    // happens on the first pass.
    if (cSent == total && !cShut) {
      shutdown(cfd, SHUT_WR);
      cShut = true;
    }
    if (mode == "both" && aSent == total && !aShut) {
      shutdown(afd, SHUT_WR);
      aShut = true;
    }
    // "agentquits": the agent's far end goes away after half the client's bytes
    if (mode == "agentquits" && !agentClosed && atAgent.size() * 2 >= total) {
      // Reached once at least half has arrived, for instance 5 bytes of 10. The descriptor number
      // was read before the loop, so agentClosed must be set to keep later passes from sending to
      // or draining a number that is no longer ours.
      a.client->cancel();
      agentClosed = true;
    }
    // Waits for two failure reports as well as both full totals, since neither alone shows that
    // the two directions have finished.
    if (mode == "both" && fails.size() >= 2 && atAgent.size() == total &&
        atClient.size() == total)
      break;
    if (mode == "agentquits" && !fails.empty() && cShut) {
      // let the client side settle
      for (int i = 0; i < 20; ++i) {
        ignoreResult(loop->run(0.005), "the test checks the outcome, not this call");
        drain(cfd, atClient);
      }
      break;
    }
  }
  r->stop();
  // The two directions can report in either order. Sorting makes the answer repeatable, with a2c
  // entries before c2a ones.
  std::sort(fails.begin(), fails.end());
  std::string out = "relay atAgent " + std::to_string(atAgent.size()) + " " +
                    std::to_string(fnv(atAgent)) + " atClient " + std::to_string(atClient.size()) +
                    " " + std::to_string(fnv(atClient)) + " fails";
  for (auto& f : fails) out += " " + f;
  return out;
}

// Collects up to n bytes over many reads and answers with the last code kept, the size and the
// bytes. The deadline is checked only between rounds, so a round already begun can run past it.
std::string tlsGet(State& s, uint64_t n, double seconds) {
  std::vector<uint8_t> got;
  std::vector<uint8_t> buffer(n + 1);
  ZResult last = kZResultOK;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    ZResult w = s.tin->waitReadableFor(0.1);
    // A wait that ends with -102 is not final: the read is still tried. Any other nonzero code
    // ends the collection and becomes the reported one.
    if (w.m_code != 0 && w.m_code != -102) {
      last = w;
      break;
    }
    uint64_t count = 0;
    // Asks only for what is still missing, so bytes beyond n are left for the next command. The
    // loop condition keeps the subtraction above zero.
    ZResult r = s.tin->read(buffer.data(), n - got.size(), &count);
    // Retries without storing the code, so a -102 from the read never shows in the answer.
    if (r.m_code == -102) continue;
    last = r;
    if (r.m_code < 0) break;
    got.insert(got.end(), buffer.data(), buffer.data() + count);
  }
  return std::to_string(last.m_code) + " " + std::to_string(got.size()) + " " +
         hex(got.data(), got.size());
}

// Picks the action by the first word and returns exactly one answer, "?" for an unknown one. A
// missing number reads as 0. The stream commands use their members directly, so the matching "new"
// or "tls" has to come first.
std::string command(State& s, const std::string& line) {
  std::istringstream args(line);
  std::string op;
  args >> op;
  if (op == "new") {
    std::string kind, h;
    args >> kind;
    // Runs before the kind is looked at, so even an unknown kind drops the previous streams.
    resetInput(s);
    if (kind == "mem" || kind == "sbuf" || kind == "dbl" || kind == "ahead") {
      args >> h;
      const auto bytes = unhex(h);
      ZData::dataWithBytes(s.memData, bytes.data(), bytes.size());
      ZDataInputStream::streamWithData(s.mem, s.memData);
      s.in = s.mem.get();
      if (kind == "sbuf") {
        uint64_t cap = 0;
        args >> cap;
        ZSmartPtr<ZSourceStreamBuffer> b;
        ZSourceStreamBuffer::create(b, s.mem, cap);
        s.in = b.get();
      } else if (kind == "ahead") {
        uint64_t cap = 0;
        args >> cap;
        ZSmartPtr<ZStreamingBuffer> b;
        ZStreamingBuffer::create(b, s.mem, cap);
        s.in = b.get();
      } else if (kind == "dbl") {
        ZSourceStreamDoubler::create(s.doubler, s.mem);
        // The replay stream is built from the doubler, so the doubler must exist first. From here
        // read goes to the doubler and read2 to the replay.
        ZDoublerInputStream::create(s.replay, s.doubler);
        s.in = s.doubler.get();
      }
    } else if (kind == "memnull") {
      // No data is attached, and resetInput has left memData null, so a later "set" passes null as
      // well.
      s.mem = new ZDataInputStream;
      s.in = s.mem.get();
    } else if (kind == "file") {
      args >> h;
      const auto bytes = unhex(h);
      const std::string path = tempPath();
      FILE* f = std::fopen(path.c_str(), "wb");
      // An empty vector may have a null data pointer, so the write is skipped; opening the file
      // has already created it empty.
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      ZFileInputStream::streamWithPath(s.fileIn, text(path));
      // The name is removed once the stream has opened the file. An open file stays readable after
      // that, and nothing is left behind in the temporary directory.
      unlink(path.c_str());
      s.in = s.fileIn.get();
    } else if (kind == "sock") {
      s.pair = wztest::connectedPair(kZSocketFamilyIPv4);
      if (!s.pair.client) return "nopair";
      // small sends go out at once, so each command sees the last one's bytes
      const int one = 1;
      setsockopt(s.pair.client->descriptor(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(s.pair.server->descriptor(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ZSmartPtr<ZSocketInputStream> in;
      // Here the client end is ours, carrying both streams, and the server end is the raw far side
      // used by psend, pshut and precv. The relay command has them the other way round.
      ZSocketInputStream::create(in, s.pair.client);
      // Bounds a read on a quiet socket, so a command sent with nothing waiting still gets its
      // answer.
      in->setTimeout(0.2);
      s.in = in.get();
      ZSocketOutputStream::create(s.sockOut, s.pair.client);
      s.sockOut->setTimeout(1.0);
    } else if (kind == "fout") {
      s.fileOutPath = tempPath();
      FILE* f = std::fopen(s.fileOutPath.c_str(), "wb");
      // Gives fdump something to reveal: any of this text left in the file means that opening the
      // stream did not empty it.
      std::fputs("old contents to be truncated", f);
      std::fclose(f);
      ZFileOutputStream::streamWithPath(s.fileOut, text(s.fileOutPath));
    } else if (kind == "dest" || kind == "destfail") {
      uint64_t cap = 0;
      args >> cap;
      ZSmartPtr<ZOutputStream> target;
      if (kind == "dest") {
        ZMutableData::data(s.destData);
        ZSmartPtr<ZDataOutputStream> d;
        ZDataOutputStream::streamWithData(d, s.destData);
        target = d.get();
      } else {
        s.pair = wztest::connectedPair(kZSocketFamilyIPv4);
        ZSocketOutputStream::create(s.sockOut, s.pair.client);
        // Cancelled only after the output stream has been built on the live socket, so the failure
        // appears when the buffer writes, not while it is being set up.
        s.pair.client->cancel();
        target = s.sockOut.get();
      }
      ZDestStreamingBuffer::create(s.dest, target, cap);
      s.dest->addErrorListener(new FunctionSelector<ZDestStreamingBuffer*, ZResult>(
          [&s](ZDestStreamingBuffer*, ZResult r) {
            std::lock_guard<std::mutex> lock(s.errsMutex);
            s.errs += " " + std::to_string(r.m_code);
          }));
    } else {
      return "?";
    }
    return s.in || s.fileOut || s.dest ? "ok" : "null";
  }
  if (op == "read" || op == "fully") {
    uint64_t n = 0;
    args >> n;
    return readLine(s.in, n, op == "fully");
  }
  if (op == "drain") {
    uint64_t total = 0, step = 0;
    args >> total >> step;
    std::vector<uint8_t> got, buffer(step + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string codes;
    // Failed reads are retried after a short sleep until the total is reached or 3 seconds pass,
    // so asking for more than the stream holds costs the full time. Each read asks for a whole
    // step and can overshoot: a total of 5 with steps of 4 may answer 8 bytes.
    while (got.size() < total && std::chrono::steady_clock::now() < deadline) {
      uint64_t count = 0;
      ZResult r = s.in->read(buffer.data(), step, &count);
      if (r.failed()) {
        if (codes.find(std::to_string(r.m_code)) == std::string::npos)
          codes += " " + std::to_string(r.m_code);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      got.insert(got.end(), buffer.data(), buffer.data() + std::min(count, step));
    }
    return hex(got.data(), got.size());
  }
  if (op == "read2") {
    uint64_t n = 0;
    args >> n;
    return readLine(s.replay, n, false);
  }
  if (op == "wait") return std::to_string(s.in->waitReadableFor(0).m_code);
  if (op == "wait2") return std::to_string(s.replay->waitReadableFor(0).m_code);
  if (op == "poll") {
    uint32_t e = 0;
    args >> e;
    return std::to_string(s.in->poll(e));
  }
  if (op == "toend") {
    ZSmartPtr<ZMutableData> d;
    s.in->readToEnd(d);
    // Keeps two outcomes apart: no buffer at all prints "null", while an empty one prints "-".
    return d ? hex(d->bytes(), d->length()) : "null";
  }
  if (op == "seek") {
    int64_t o = 0;
    args >> o;
    return std::to_string((s.mem ? s.mem->seek(o) : s.fileIn->seek(o)).m_code);
  }
  if (op == "pos") return std::to_string(s.mem ? s.mem->position() : s.fileIn->position());
  if (op == "end") return std::to_string(s.mem ? s.mem->seekToEnd() : s.fileIn->seekToEnd());
  if (op == "set") {
    s.mem->setData(s.memData);
    return "ok";
  }
  if (op == "cancel") return std::to_string(s.in->cancel().m_code);
  if (op == "count") return std::to_string(s.in->bytesRead());
  if (op == "psend") {
    std::string h;
    args >> h;
    const auto bytes = unhex(h);
    int before = 0;
    // Notes how much was already unread, so the loop below can tell the new bytes from old ones.
    // With 3 waiting and 5 sent, it goes on until 8 are there, or gives up after 200 turns of 2
    // ms.
    ioctl(s.pair.client->descriptor(), FIONREAD, &before);
    ssize_t k = send(s.pair.server->descriptor(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // let loopback deliver before the next command looks
    for (int i = 0, now = 0; i < 200; ++i) {
      ioctl(s.pair.client->descriptor(), FIONREAD, &now);
      if (k <= 0 || now >= before + k) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::to_string(k);
  }
  if (op == "pshut") {
    shutdown(s.pair.server->descriptor(), SHUT_WR);
    // The end of the stream makes our socket readable, so the poll returns as soon as it arrives,
    // or after 200 ms. Bytes still unread end the wait at once.
    pollfd p{s.pair.client->descriptor(), POLLIN, 0};
    ::poll(&p, 1, 200);
    return "ok";
  }
  if (op == "owrite") {
    std::string h;
    args >> h;
    const auto bytes = unhex(h);
    return std::to_string(s.sockOut->write(bytes.data(), bytes.size()).m_code);
  }
  if (op == "ocancel") return std::to_string(s.sockOut->cancel().m_code);
  if (op == "precv") {
    // Starting from SIZE_MAX forces at least one round. The loop ends after a round that adds
    // nothing, which means about 30 ms of silence or a closed connection.
    for (size_t had = SIZE_MAX; had != s.peerGot.size();) {
      had = s.peerGot.size();
      pollfd p{s.pair.server->descriptor(), POLLIN, 0};
      ::poll(&p, 1, 30);
      drain(s.pair.server->descriptor(), s.peerGot);
    }
    return hex(s.peerGot.data(), s.peerGot.size());
  }
  if (op == "w") {
    std::string h;
    args >> h;
    const auto bytes = unhex(h);
    return std::to_string(s.fileOut->write(bytes.data(), bytes.size()).m_code);
  }
  if (op == "oseek") {
    int64_t o = 0;
    args >> o;
    return std::to_string(s.fileOut->seek(o).m_code);
  }
  if (op == "opos") return std::to_string(s.fileOut->position());
  if (op == "oend") return std::to_string(s.fileOut->seekToEnd());
  if (op == "flush") return std::to_string(s.fileOut->flush().m_code);
  if (op == "fdump") {
    ZSmartPtr<ZMutableData> d;
    // Reads by path rather than through the stream, so the answer shows what has actually reached
    // the file.
    ZData::dataWithContentsOfFile(d, s.fileOutPath.c_str());
    return d ? hex(d->bytes(), d->length()) : "null";
  }
  if (op == "dw") {
    std::string h;
    args >> h;
    const auto bytes = unhex(h);
    return std::to_string(s.dest->write(bytes.data(), bytes.size()).m_code);
  }
  if (op == "dflush") return std::to_string(s.dest->flush().m_code);
  if (op == "dcap") return std::to_string(s.dest->capacity());
  if (op == "dfree") return std::to_string(s.dest->freeBytes());
  if (op == "dspace") {
    uint64_t k = 0;
    double t = 0;
    args >> k >> t;
    return std::to_string(s.dest->waitForSpace(k, t).m_code);
  }
  if (op == "ddump") return hex(s.destData->bytes(), s.destData->length());
  if (op == "dcancel") return std::to_string(s.dest->cancel().m_code);
  if (op == "derrs") {
    // Gives errors still on their way time to be reported. The sleep comes before the lock, or the
    // listener would be held up for the whole pause. The list isn't cleared, so repeated calls
    // show earlier codes again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(s.errsMutex);
    return "errs" + s.errs;
  }
  if (op == "relay") return relay(args);
  if (op == "tls") {
    int64_t port = 0;
    args >> port;
    ZSocket::createStream(s.tlsSocket, kZSocketFamilyIPv4);
    ZResult c = s.tlsSocket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, port), 5);
    // The word in front separates a failed TCP connection from a failed TLS start, which answers
    // with the bare code.
    if (c.failed()) return "connect " + std::to_string(c.m_code);
    ZSmartPtr<ZSocketInputStream> in;
    ZSmartPtr<ZSocketOutputStream> out;
    ZSocketInputStream::create(in, s.tlsSocket);
    ZSocketOutputStream::create(out, s.tlsSocket);
    in->setTimeout(5);
    ZSSLStream::create(s.tls);
    if (!s.tls) return "notls";
    ZResult r = s.tls->startClient(in, out, text("localhost"), 0x10);
    if (r.failed()) return std::to_string(r.m_code);
    // The two streams are fetched only after a successful start; tread, twait, twrite and tget
    // depend on them.
    s.tls->inputStream(s.tin);
    s.tls->outputStream(s.tout);
    return "0";
  }
  if (op == "tread") {
    uint64_t n = 0;
    args >> n;
    return readLine(s.tin, n, false);
  }
  if (op == "twait") {
    double t = 0;
    args >> t;
    return std::to_string(s.tin->waitReadableFor(t).m_code);
  }
  if (op == "twrite") {
    std::string h;
    args >> h;
    const auto bytes = unhex(h);
    return std::to_string(s.tout->write(bytes.data(), bytes.size()).m_code);
  }
  if (op == "tget") {
    uint64_t n = 0;
    double t = 0;
    args >> n >> t;
    return tlsGet(s, n, t);
  }
  return "?";
}

}  // namespace

int main() {
  // Called before the results handle is fetched and before any command can print. Answers then go
  // only to that handle.
  crosscheck::separateResults();
  FILE* results = crosscheck::results();
  State s;
  std::string line;
  while (std::getline(std::cin, line)) {
    // An empty line gets no answer, so a script that counts replies must not send one.
    if (line.empty()) continue;
    if (line == "quit") break;
    const std::string answer = command(s, line);
    std::fprintf(results, "%s\n", answer.c_str());
    // Without a flush, an answer could sit in the buffer while the script waits for it before
    // sending the next command.
    std::fflush(results);
  }
  // Needed on both ways out, "quit" and end of input. Members are destroyed in reverse order, so
  // the error text and its mutex would go before the write-behind buffer whose listener uses them.
  resetInput(s);
  return 0;
}
