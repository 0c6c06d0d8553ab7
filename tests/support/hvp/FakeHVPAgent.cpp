/*
 * Plays the agent's side of HVP over a loopback socket, so a client can be tested without a real
 * one. A background thread takes one connection at a time and walks it through hello, key
 * exchange, login, encryption and framed channels. Options script the answers, including
 * deliberately broken ones. The per-connection object turns bytes into control messages and back,
 * and its framing and encryption flags change only between messages, when both ends switch. Test
 * threads see only the log, the counters and the last key, all guarded by one mutex and announced
 * through one condition variable.
 */
#include "support/hvp/FakeHVPAgent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <map>
#include <sstream>

#include "support/hvp/FakeHVPMessages.h"

namespace wztest::hvp {

namespace {

using Bytes = std::vector<uint8_t>;

// Upper bound of 1 MiB for a length the peer announces, tested before the bytes are read, so a bad
// length cannot cause a huge allocation.
constexpr uint64_t kMaxMessage = 1 << 20;

// Shows at most limit bytes and marks a cut with dots: 30 bytes at the default give 48 digits and
// "...".
std::string hex(const uint8_t* bytes, size_t n, size_t limit = 24) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n && i < limit; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  if (n > limit) out += "...";
  return out;
}

// The agent's own varints: zig-zag, seven bits a byte, lowest first.
void putVarint(Bytes& out, int64_t value) {
  // Zig-zag keeps small negative numbers short: 0, -1, 1 become 0, 1, 2. So 62 becomes 124 and
  // fits one byte, while 64 becomes 128 and takes two, 0x80 0x01.
  uint64_t z = (uint64_t(value) << 1) ^ uint64_t(value >> 63);
  while (z >= 0x80) {
    out.push_back(uint8_t(z) | 0x80);
    z >>= 7;
  }
  out.push_back(uint8_t(z));
}

// Byte count as a varint, then the bytes with no terminator: "Linux" is 0x0A and five letters.
void putText(Bytes& out, const std::string& text) {
  putVarint(out, int64_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Lowest byte first, like put16. A negative code passed through uint32_t keeps its two's
// complement form, so -1 is four 0xFF bytes.
void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Reads what a message body holds; every read checks what remains.
struct Reader {
  const Bytes& bytes;
  size_t at = 0;
  // Cleared by a read that runs past the end and not set again, so a caller can do several reads
  // and test once. Failed reads hand back zero or empty values.
  bool ok = true;

  size_t left() const { return at < bytes.size() ? bytes.size() - at : 0; }
  int64_t varint() {
    uint64_t z = 0;
    // Ten groups of seven bits cover 64 bits. Running out of bytes or finding a tenth byte that
    // still has its top bit set both end in failure.
    for (int shift = 0; shift < 70; shift += 7) {
      if (!left()) break;
      uint8_t b = bytes[at++];
      z |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return int64_t(z >> 1) ^ -int64_t(z & 1);
    }
    ok = false;
    return 0;
  }
  // Reads n bytes, lowest first. The result has 32 bits, so n may be at most 4.
  uint32_t fixed(int n) {
    if (left() < size_t(n)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(bytes[at++]) << (8 * i);
    return v;
  }
  Bytes take(int64_t n) {
    // The sign is tested first because a negative count turned unsigned would be huge. Comparing
    // with left() rather than adding to the position avoids overflow.
    if (n < 0 || uint64_t(n) > left()) {
      ok = false;
      return {};
    }
    Bytes out(bytes.begin() + long(at), bytes.begin() + long(at + size_t(n)));
    at += size_t(n);
    return out;
  }
  std::string text() {
    int64_t n = varint();
    if (!ok || n <= 0) return {};
    Bytes b = take(n);
    return std::string(b.begin(), b.end());
  }
  std::string numbers() {
    int64_t n = varint();
    std::string out = "[";
    // Each number takes at least one byte, so a count above the bytes left cannot be honest.
    // Refusing it here also bounds the loop.
    if (n < 0 || uint64_t(n) > left()) {
      ok = false;
      return out;
    }
    for (int64_t i = 0; i < n && ok; ++i) out += (i ? " " : "") + std::to_string(varint());
    return out + "]";
  }
};

// Owns one OpenSSL number and wipes it on release. Copying is deleted because two owners would
// free the same number.
struct BN {
  BIGNUM* n = BN_new();
  BN() = default;
  BN(const BN&) = delete;
  BN& operator=(const BN&) = delete;
  ~BN() { BN_clear_free(n); }
};

// Fixed width, filled with zeros in front, as the challenge needs: both of its numbers must take
// exactly length bytes even when a value is smaller.
Bytes toBytes(const BIGNUM* n, size_t length) {
  Bytes out(length);
  BN_bn2binpad(n, out.data(), int(length));
  return out;
}

// The digest is 16 bytes, just the size of an AES-128 key, so serve uses it as the key without
// further cutting.
Bytes md5(const Bytes& data) {
  Bytes out(16);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

Bytes randomBytes(size_t n) {
  Bytes out(n);
  if (n) RAND_bytes(out.data(), int(n));
  return out;
}

// One direction of the crypt frames: AES-128-CBC over the whole stream,
// a leading random block, then frames of a 16-bit big-endian length and
// the payload, filled up to whole blocks.
struct CBC {
  // The context carries the CBC chain from one run call to the next. Every block of a direction
  // must therefore pass through once and in stream order; a skipped or repeated block garbles what
  // follows.
  EVP_CIPHER_CTX* ctx = nullptr;
  CBC(const Bytes& key, bool encrypt) {
    ctx = EVP_CIPHER_CTX_new();
    const uint8_t iv[16] = {};
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0);
    // Padding off means whole blocks in give the same number of bytes out at once. With it on,
    // decryption would hold back the last block and readExact could not see a frame's length.
    // Callers must pass multiples of 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  CBC(const CBC&) = delete;
  CBC& operator=(const CBC&) = delete;
  ~CBC() { EVP_CIPHER_CTX_free(ctx); }
  Bytes run(const Bytes& in) {
    Bytes out(in.size() + 16);
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    out.resize(size_t(n));
    return out;
  }
};

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// A binary property list whose top dictionary holds "sessions": an array
// of dictionaries with "sessionID" and "name".
Bytes sessionPlist(const std::vector<std::string>& ids) {
  std::vector<Bytes> objects;
  auto ascii = [](const std::string& s) {
    Bytes o;
    // A length below 15 fits the marker's low four bits. From 15 on, those bits are all set and
    // the length follows as a one-byte integer, so strings here may have up to 255 bytes.
    if (s.size() < 15) {
      o.push_back(uint8_t(0x50 | s.size()));
    } else {
      o.push_back(0x5F);
      o.push_back(0x10);
      o.push_back(uint8_t(s.size()));
    }
    o.insert(o.end(), s.begin(), s.end());
    return o;
  };
  // 0 top dict, 1 "sessions", 2 array, then per session: dict, two keys
  // and two values.
  objects.push_back({});
  objects.push_back(ascii("sessions"));
  objects.push_back({});
  // The count shares the marker byte's low four bits, so this form fits up to 14 sessions.
  Bytes array{uint8_t(0xA0 | ids.size())};
  for (const std::string& id : ids) {
    const size_t base = objects.size();
    array.push_back(uint8_t(base));
    // A two-entry dictionary lists both key references, then both value references. The first
    // session has base 3, so its dictionary is D2 4 5 6 7: objects 4 and 5 are the keys, 6 and 7
    // the values.
    objects.push_back({0xD2, uint8_t(base + 1), uint8_t(base + 2), uint8_t(base + 3),
                       uint8_t(base + 4)});
    objects.push_back(ascii("sessionID"));
    objects.push_back(ascii("name"));
    objects.push_back(ascii(id));
    objects.push_back(ascii("Session " + id));
  }
  // Objects 0 and 2 were pushed empty to hold their numbers. The array can be filled only now that
  // the session dictionaries have theirs.
  objects[0] = {0xD1, 1, 2};
  objects[2] = array;
  Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint16_t> offsets;
  for (const Bytes& o : objects) {
    // Offsets count from the start of the file, header included, so the top dictionary is at 8 and
    // the string "sessions" at 11.
    offsets.push_back(uint16_t(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  const uint64_t table = out.size();
  for (uint16_t o : offsets) {
    out.push_back(uint8_t(o >> 8));
    out.push_back(uint8_t(o));
  }
  Bytes trailer(32, 0);
  trailer[6] = 2;  // offset size
  trailer[7] = 1;  // reference size
  trailer[15] = uint8_t(objects.size());
  // The table position is big-endian in the last eight bytes. The index of the top object, in the
  // eight before, stays zero because the top dictionary is object 0.
  for (int i = 0; i < 8; ++i) trailer[31 - i] = uint8_t(table >> (8 * i));
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace

// The state of one connection: its framing, its crypt directions and
// what the login derived.
struct FakeHVPAgent::Connection {
  FakeHVPAgent& agent;
  int fd;
  bool framing13 = false;
  bool transport = false;
  Bytes control0;  // channel-0 bytes not yet parsed
  // Channels opened under the name of a message channel: their data split
  // into messages, each logged with its fields.
  std::map<int64_t, std::pair<Channel, ChannelMessageSplitter>> messageChannels;
  // Payload totals after each data frame sent: where an ack may fall.
  uint64_t sentTotal = 0;
  // Holds the low 32 bits of each total, since an ack carries a 32-bit count. Zero is there from
  // the start, for an ack that comes before any data.
  std::set<uint32_t> boundaries{0};
  std::mt19937 random;
  std::unique_ptr<CBC> encrypt;
  std::unique_ptr<CBC> decrypt;
  bool leadingDropped = false;
  bool firstWritten = false;
  Bytes plain;  // decrypted bytes not yet taken
  // Read position in plain. Bytes before it are already handed out, and plain is emptied only once
  // the position reaches its end.
  size_t plainAt = 0;
  Bytes raw;    // bytes received while the read side was plain
  uint8_t authType = 0;
  Bytes prime;
  BN b, p;
  size_t length = 0;
  Bytes key;

  Connection(FakeHVPAgent& a, int f) : agent(a), fd(f) {}

  bool recvSome(Bytes& into, size_t want) {
    uint8_t buffer[4096];
    size_t n = std::min(want, sizeof buffer);
    ssize_t got = ::recv(fd, buffer, n, 0);
    if (got <= 0) return false;
    into.insert(into.end(), buffer, buffer + got);
    return true;
  }

  // Asks the socket for no more than is missing, so raw is empty again after each successful call.
  // That matters when encryption starts: no ciphertext can already have been read as plain bytes.
  bool readRawExact(size_t n, Bytes& out) {
    while (raw.size() < n)
      if (!recvSome(raw, n - raw.size())) return false;
    out.assign(raw.begin(), raw.begin() + long(n));
    raw.erase(raw.begin(), raw.begin() + long(n));
    return true;
  }

  // The next plain bytes: straight from the socket, or decrypted frame by
  // frame once encryption is on.
  bool readExact(size_t n, Bytes& out) {
    if (!decrypt) return readRawExact(n, out);
    while (plain.size() - plainAt < n) {
      Bytes block;
      if (!readRawExact(16, block)) return false;
      Bytes head = decrypt->run(block);
      if (!leadingDropped) {
        // The block is dropped only after decrypting it, because the next block's plaintext
        // depends on this one's ciphertext.
        leadingDropped = true;
        continue;
      }
      const size_t length = size_t(head[0]) << 8 | head[1];
      if (length == 0 || length > 32766) {
        agent.note("! crypt frame length " + std::to_string(length));
        return false;
      }
      // Payload and two length bytes, rounded up to 16. A length of 14 fits the block already
      // read; 15 gives 32, so one more block follows.
      const size_t frame = (length + 2 + 15) / 16 * 16;
      Bytes rest;
      if (frame > 16) {
        if (!readRawExact(frame - 16, rest)) return false;
        rest = decrypt->run(rest);
      }
      head.insert(head.end(), rest.begin(), rest.end());
      // Takes only the payload: the two length bytes in front and the fill behind are left out.
      plain.insert(plain.end(), head.begin() + 2, head.begin() + 2 + long(length));
    }
    out.assign(plain.begin() + long(plainAt), plain.begin() + long(plainAt + n));
    plainAt += n;
    if (plainAt == plain.size()) {
      plain.clear();
      plainAt = 0;
    }
    return true;
  }

  // Sends bytes as they are until encrypt exists, then as crypt frames. The leading block goes out
  // once, before the first frame, and all frames of a call leave in one send loop.
  bool writeOut(const Bytes& bytes) {
    if (!encrypt) return sendAll(fd, bytes);
    Bytes frames;
    if (!firstWritten) {
      firstWritten = true;
      Bytes lead = encrypt->run(randomBytes(16));
      frames.insert(frames.end(), lead.begin(), lead.end());
    }
    for (size_t at = 0; at < bytes.size();) {
      // 32766 bytes and the two length bytes make 32768, a whole number of blocks, so a full frame
      // needs no fill.
      size_t length = std::min<size_t>(32766, bytes.size() - at);
      Bytes plainFrame{uint8_t(length >> 8), uint8_t(length)};
      plainFrame.insert(plainFrame.end(), bytes.begin() + long(at),
                        bytes.begin() + long(at + length));
      // Five payload bytes make seven with the length, so nine are filled in. The outer remainder
      // turns 16 into 0 when the frame already ends on a block.
      Bytes fill = randomBytes((16 - plainFrame.size() % 16) % 16);
      plainFrame.insert(plainFrame.end(), fill.begin(), fill.end());
      Bytes cipher = encrypt->run(plainFrame);
      frames.insert(frames.end(), cipher.begin(), cipher.end());
      at += length;
    }
    return sendAll(fd, frames);
  }

  // One control message in the connection's framing, or inside a transport
  // frame on channel 0 once frames are on.
  Bytes frameControl(uint32_t type, const Bytes& body) {
    Bytes out;
    if (framing13) {
      // The length covers the type as well as the body. Type 62 with no body is 02 7C here, and 3E
      // 00 00 00 in the legacy form.
      Bytes inner;
      putVarint(inner, type);
      inner.insert(inner.end(), body.begin(), body.end());
      putVarint(out, int64_t(inner.size()));
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      put16(out, type);
      put16(out, uint32_t(body.size()));
      out.insert(out.end(), body.begin(), body.end());
    }
    if (!transport) return out;
    return dataFrame(0, out);
  }

  // Building a frame also counts it as sent, control frames on channel 0 included. A frame made
  // here must therefore be written, and in the order made, or the ack boundaries no longer match
  // the stream.
  Bytes dataFrame(int64_t channel, const Bytes& payload) {
    Bytes frame{0};
    putVarint(frame, channel);
    putVarint(frame, int64_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    sentTotal += payload.size();
    boundaries.insert(uint32_t(sentTotal));
    return frame;
  }

  // Logs every whole message of a message channel with its fields.
  void logMessages(int64_t channel, const Bytes& payload) {
    auto it = messageChannels.find(channel);
    if (it == messageChannels.end()) return;
    ChannelMessageSplitter& splitter = it->second.second;
    // Remembered before feeding, so that a channel whose framing breaks is reported once and not
    // again for each later payload.
    const bool wasBroken = splitter.broken();
    for (const Bytes& message : splitter.feed(payload.data(), payload.size())) {
      const std::string line = describeMessage(it->second.first, message);
      // A description that already starts with "! " is a complaint and keeps that mark, so a
      // search of the log for complaints finds it.
      agent.note(line.rfind("! ", 0) == 0 ? line : "< " + line);
    }
    if (splitter.broken() && !wasBroken)
      agent.note("! bad message framing on channel " + std::to_string(channel));
  }

  // Channel data goes back on its channel, cut into up to four frames.
  bool echo(int64_t channel, const Bytes& payload) { return sendCut(channel, payload); }

  // The channel's scripted messages, framed, in one run of frames.
  bool sendScript(int64_t channel, Channel kind, const std::vector<Bytes>& messages) {
    // Messages are joined before cutting, so a frame may hold several of them or only part of one.
    // An empty script sends nothing and counts as success.
    Bytes run;
    for (const Bytes& message : messages) {
      agent.note("> " + describeMessage(kind, message));
      const Bytes framed = framedMessage(message);
      run.insert(run.end(), framed.begin(), framed.end());
    }
    return run.empty() || sendCut(channel, run);
  }

  // Bytes of a channel cut at random points into up to four frames.
  bool sendCut(int64_t channel, const Bytes& payload) {
    std::vector<size_t> cuts{0, payload.size()};
    const int extra = int(random() % 4);
    for (int i = 0; i < extra && payload.size() > 1; ++i)
      cuts.push_back(1 + random() % (payload.size() - 1));
    std::sort(cuts.begin(), cuts.end());
    Bytes out;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      if (cuts[i] == cuts[i + 1]) continue;
      Bytes part(payload.begin() + long(cuts[i]), payload.begin() + long(cuts[i + 1]));
      Bytes frame = dataFrame(channel, part);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return writeOut(out);
  }

  // Acks count whole data frames: their total is one the agent has sent.
  void checkAck(const Bytes& payload) {
    Reader r{payload};
    // The count is the first four bytes; the other eight are not looked at. After frames of 10 and
    // 5 bytes, 0, 10 and 15 pass and 12 is logged as a complaint. The connection goes on either
    // way.
    const uint32_t count = r.fixed(4);
    if (!r.ok || payload.size() != 12) return agent.note("! ack of " + std::to_string(payload.size()) + " bytes");
    if (!boundaries.count(count)) return agent.note("! ack " + std::to_string(count) + " off a frame boundary");
    // Locked only after the last possible note, which takes the same mutex; a std::mutex must not
    // be locked twice by one thread.
    std::lock_guard<std::mutex> lock(agent.m_mutex);
    ++agent.m_acks;
  }

  bool sendControl(uint32_t type, const Bytes& body, const std::string& fields) {
    // Logged before writing, so the line is already there when the client can first react to the
    // message.
    agent.note("> " + std::to_string(type) + " " + fields);
    return writeOut(frameControl(type, body));
  }

  // The next control message: legacy or 1.3 framed on the stream, or the
  // payload of a channel-0 transport frame.
  bool readControl(uint32_t& type, Bytes& body) {
    if (transport) {
      // Channel 0 is a stream of control messages: a frame may hold
      // several, or part of one.
      int taken = takeControl(type, body);
      if (taken < 0) agent.note("! bad control message on channel 0");
      if (taken != 0) return taken > 0;
      for (;;) {
        Bytes kind, v;
        if (!readExact(1, kind)) return false;
        int64_t channel = 0, length = 0;
        // Kinds from 128 up carry one more varint ahead of the length. It is read into length and
        // then overwritten, which skips it.
        if (!readVarint(channel) || (kind[0] >= 128 && !readVarint(length)) ||
            !readVarint(length))
          return false;
        if (length < 0 || uint64_t(length) > kMaxMessage) {
          agent.note("! frame length " + std::to_string(length));
          return false;
        }
        Bytes payload;
        if (!readExact(size_t(length), payload)) return false;
        if (kind[0] == 0 && channel > 0) {
          {
            // Counts only data on channels above 0, before any echo. The inner scope releases the
            // mutex before logMessages, which locks it again through note.
            std::lock_guard<std::mutex> lock(agent.m_mutex);
            agent.m_channelBytes += payload.size();
          }
          logMessages(channel, payload);
          if (agent.m_options.echo && !echo(channel, payload)) return false;
          continue;
        }
        if (kind[0] == 2) {
          checkAck(payload);
          continue;
        }
        if (kind[0] != 0 || channel != 0) {
          agent.note("< frame kind " + std::to_string(kind[0]) + " channel " +
                     std::to_string(channel) + " " + std::to_string(length) + " bytes");
          continue;
        }
        control0.insert(control0.end(), payload.begin(), payload.end());
        taken = takeControl(type, body);
        if (taken < 0) agent.note("! bad control message on channel 0");
        if (taken != 0) return taken > 0;
      }
    }
    if (!framing13) {
      Bytes header;
      if (!readExact(4, header)) return false;
      // Type and length are 16 bits each, lowest byte first, so a legacy body has at most 65535
      // bytes.
      type = uint32_t(header[0]) | uint32_t(header[1]) << 8;
      return readExact(size_t(header[2]) | size_t(header[3]) << 8, body);
    }
    int64_t inner = 0;
    if (!readVarint(inner) || inner < 1 || uint64_t(inner) > kMaxMessage) return false;
    Bytes all;
    if (!readExact(size_t(inner), all)) return false;
    Reader r{all};
    int64_t t = r.varint();
    if (!r.ok) return false;
    type = uint32_t(t);
    // The reader stops right behind the type, so the body is whatever the announced length leaves
    // after it, possibly nothing.
    body.assign(all.begin() + long(r.at), all.end());
    return true;
  }

  // One control message from the channel-0 bytes: 1 taken, 0 incomplete,
  // -1 malformed.
  int takeControl(uint32_t& type, Bytes& body) {
    Reader r{control0};
    size_t end = 0;
    if (framing13) {
      const int64_t inner = r.varint();
      // With fewer than ten bytes a failed varint may merely be cut short, so more are awaited.
      // With ten or more it has no valid end.
      if (!r.ok) return control0.size() >= 10 ? -1 : 0;
      if (inner < 1 || uint64_t(inner) > kMaxMessage) return -1;
      if (r.left() < size_t(inner)) return 0;
      end = r.at + size_t(inner);
      type = uint32_t(r.varint());
      // The reader sees all of control0, so a type varint could run on into the next message; its
      // end must lie within this one.
      if (!r.ok || r.at > end) return -1;
    } else {
      if (control0.size() < 4) return 0;
      type = r.fixed(2);
      const uint32_t n = r.fixed(2);
      if (r.left() < n) return 0;
      end = r.at + n;
    }
    body.assign(control0.begin() + long(r.at), control0.begin() + long(end));
    control0.erase(control0.begin(), control0.begin() + long(end));
    return 1;
  }

  // The agent's first frames: an ack request when acks are wanted.
  bool startTransport() {
    if (agent.m_options.ackInterval <= 0) return true;
    Bytes interval;
    putVarint(interval, agent.m_options.ackInterval);
    // Built by hand as kind 1 rather than through dataFrame, so its payload does not count towards
    // the totals that acks are checked against.
    Bytes frame{1};
    putVarint(frame, 0);
    putVarint(frame, int64_t(interval.size()));
    frame.insert(frame.end(), interval.begin(), interval.end());
    agent.note("> ack request every " + std::to_string(agent.m_options.ackInterval) + " us");
    return writeOut(frame);
  }

  // Same decoding as the Reader's, but byte by byte from the connection, because the length of a
  // varint is not known before its last byte.
  bool readVarint(int64_t& value) {
    uint64_t z = 0;
    for (int i = 0; i < 10; ++i) {
      Bytes b;
      if (!readExact(1, b)) return false;
      z |= uint64_t(b[0] & 0x7F) << (7 * i);
      if (!(b[0] & 0x80)) {
        value = int64_t(z >> 1) ^ -int64_t(z & 1);
        return true;
      }
    }
    agent.note("! varint over ten bytes");
    return false;
  }
};

FakeHVPAgent::FakeHVPAgent(AgentOptions options) : m_options(std::move(options)) {}

FakeHVPAgent::~FakeHVPAgent() { stop(); }

// Binds port 0 on the loopback address, so the system picks a free port, and reads that port back
// for the client. The thread starts last, once the listener, wake pipe and port are ready.
bool FakeHVPAgent::start() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(m_listener, 8) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(m_wake, O_CLOEXEC) != 0) {
    ::close(m_listener);
    m_listener = -1;
    return false;
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { run(); });
  return true;
}

void FakeHVPAgent::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || !m_thread.joinable()) return;
    m_stopping = true;
    // Shutdown makes a blocked receive in serve return while leaving the descriptor to the agent's
    // thread, which closes it.
    if (m_current >= 0) ::shutdown(m_current, SHUT_RDWR);
  }
  const char byte = 0;
  (void)!::write(m_wake[1], &byte, 1);
  // The descriptors may be closed only after the join, since the thread polls them until it ends.
  m_thread.join();
  ::close(m_listener);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  m_listener = -1;
}

// Lines start with "<" for received, ">" for sent, "=" for a change of state and "!" for a
// complaint. Takes m_mutex, so it must not be called with that lock held.
void FakeHVPAgent::note(const std::string& line) {
  if (m_echo) std::fprintf(stderr, "%s\n", line.c_str());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_log.push_back(line);
  m_changed.notify_all();
}

std::vector<std::string> FakeHVPAgent::log() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

std::string describe(const FakeHVPAgent& agent) {
  std::string out;
  for (const std::string& line : agent.log()) out += line + "\n";
  return out;
}

bool FakeHVPAgent::logged(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::any_of(m_log.begin(), m_log.end(),
                     [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

// Searches the whole log, so a line written before the call counts at once; false means the time
// ran out. The search is repeated here because logged would lock the mutex a second time.
bool FakeHVPAgent::waitForLog(const std::string& fragment, double seconds) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    return std::any_of(m_log.begin(), m_log.end(), [&](const std::string& l) {
      return l.find(fragment) != std::string::npos;
    });
  });
}

int FakeHVPAgent::finishedConnections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished;
}

// The count is the total since the agent was made, not since this call.
bool FakeHVPAgent::waitForFinishedConnections(int count, double seconds) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return m_finished >= count; });
}

uint64_t FakeHVPAgent::channelBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_channelBytes;
}

int FakeHVPAgent::acksChecked() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_acks;
}

std::vector<uint8_t> FakeHVPAgent::lastKey() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastKey;
}

void FakeHVPAgent::run() {
  for (;;) {
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is looked at before the listener, so a stop wins over a client that is
    // waiting.
    if (fds[1].revents) return;
    int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Covers a stop that came between the poll and this lock. It found no current connection to
      // shut down, so serving this one could make its join wait on the client.
      if (m_stopping) {
        ::close(fd);
        return;
      }
      m_current = fd;
    }
    serve(fd);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Cleared before the close, so that stop cannot shut down a descriptor number the system has
      // since given to something else.
      m_current = -1;
      ++m_finished;
      m_changed.notify_all();
    }
    ::close(fd);
  }
}

void FakeHVPAgent::serve(int fd) {
  Connection c(*this, fd);
  const AgentOptions& o = m_options;
  // Seeded anew for each connection, so the same sequence of payloads is cut at the same places
  // every time.
  c.random.seed(o.seed);
  note("= connection");
  if (o.transportOnly) {
    c.transport = true;
    c.framing13 = true;
    if (!c.startTransport()) return;
  }

  uint32_t type = 0;
  Bytes body;
  if (o.transportOnly) {
    while (c.readControl(type, body)) note("< " + std::to_string(type) + " in transport");
    return note("= closed");
  }
  // The client's hello, always legacy-framed.
  if (!c.readControl(type, body)) return note("= closed before the hello");
  const std::string hello(body.begin(), body.end());
  note("< " + std::to_string(type) + " hello " + std::string(hello.c_str()));
  // "HVP" and three three-digit numbers with dots are 14 characters, such as HVP001.003.000; the
  // zero byte behind them makes 15.
  if (type != 0 || body.size() != 15 || hello.compare(0, 3, "HVP") != 0 || body[14] != 0)
    return note("! bad client hello");
  char text[16];
  std::snprintf(text, sizeof text, "HVP%03d.%03d.%03d", o.major, o.minor, o.patch);
  if (!c.sendControl(1, Bytes(text, text + 15), std::string("hello ") + text)) return;
  // Set only after the reply has gone out, because both hellos use the legacy framing. Versions
  // 1.3 and up switch, 1.2 does not.
  c.framing13 = o.major > 1 || (o.major == 1 && o.minor > 2);
  if (c.framing13) note("= 1.3 framing");
  if (o.keepAliveAfterHello && !c.sendControl(62, {}, "keep-alive")) return;

  // Writes straight to the socket, past framing and encryption, then ends the sending side. The
  // client receives exactly these bytes and then the end of the stream, while serve returns.
  auto hostileRaw = [&](const Bytes& bytes) {
    sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
  };

  bool authenticated = false;
  for (;;) {
    if (!c.readControl(type, body)) return note("= closed");
    Reader r{body};
    switch (type) {
      case 11: {  // authentication types request
        Bytes roles = r.take(r.varint());
        note("< 11 auth types request role " + (roles.empty() ? "-" : std::to_string(roles[0])));
        if (!r.ok || roles.size() != 1) return note("! bad auth types request");
        if (o.hostile == Hostile::kUnknownType) {
          c.sendControl(77, {1, 2, 3}, "unknown type");
          break;
        }
        // Needs the 1.3 framing, since a legacy 16-bit length cannot express 2 MiB. Only the
        // length is sent, with no body behind it.
        if (o.hostile == Hostile::kOverCapLength && c.framing13) {
          Bytes huge;
          putVarint(huge, 2 << 20);
          note("> length of 2 MiB");
          return hostileRaw(huge);
        }
        if (o.hostile == Hostile::kLongVarint && c.framing13) {
          Bytes longer(10, 0x80);
          longer.push_back(0x01);
          note("> eleven-byte varint");
          return hostileRaw(longer);
        }
        Bytes answer;
        putVarint(answer, int64_t(o.authTypes.size()));
        answer.insert(answer.end(), o.authTypes.begin(), o.authTypes.end());
        std::string list;
        for (uint8_t t : o.authTypes) list += " " + std::to_string(t);
        if (o.hostile == Hostile::kCloseMidFrame) {
          Bytes framed = c.frameControl(12, answer);
          // With one type offered in the legacy framing, the message is six bytes and three are
          // sent, so it stops inside the header.
          framed.resize(framed.size() / 2);
          note("> half of 12");
          return hostileRaw(framed);
        }
        if (!c.sendControl(12, answer, "auth types" + list)) return;
        break;
      }
      case 13: {  // authentication request
        uint32_t chosen = r.fixed(1);
        note("< 13 auth request type " + std::to_string(chosen));
        if (!r.ok || std::find(o.authTypes.begin(), o.authTypes.end(), chosen) == o.authTypes.end())
          return note("! auth type not offered");
        c.authType = uint8_t(chosen);
        size_t length = o.groupLength;
        BN g;
        BN_set_word(g.n, 2);
        if (length == 128) {
          BN_get_rfc2409_prime_1024(c.p.n);
        } else {
          // The prime has exactly eight times length bits, so it fills its field. Length 128 takes
          // the fixed 1024-bit group instead and spares the test the search for a prime.
          BN_generate_prime_ex(c.p.n, int(length * 8), 0, nullptr, nullptr, nullptr);
        }
        // One bit shorter than the prime, which keeps the secret exponent below it.
        BN_rand(c.b.n, int(length * 8) - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN bigB;
        BN_CTX* ctx = BN_CTX_new();
        BN_mod_exp(bigB.n, g.n, c.b.n, c.p.n, ctx);
        BN_CTX_free(ctx);
        // With B equal to 1 the shared secret is 1 whatever the client picks; with p - 1 it can
        // only be 1 or p - 1.
        if (o.hostile == Hostile::kBIsOne) BN_one(bigB.n);
        if (o.hostile == Hostile::kBIsPMinus1) {
          BN_copy(bigB.n, c.p.n);
          BN_sub_word(bigB.n, 1);
        }
        Bytes prime = toBytes(c.p.n, length);
        Bytes publicValue = toBytes(bigB.n, length);
        if (o.hostile == Hostile::kEvenPrime) prime.back() &= 0xFE;
        if (o.hostile == Hostile::kLength129) {
          // Zeros in front leave both numbers as they were and change only the announced length.
          // c.length follows, so the response is checked and the secret filled at 129 bytes too.
          prime.insert(prime.begin(), 129 - length, 0);
          publicValue.insert(publicValue.begin(), 129 - length, 0);
          length = 129;
        }
        c.length = length;
        Bytes challenge;
        put16(challenge, 2);
        put16(challenge, uint32_t(length));
        challenge.insert(challenge.end(), prime.begin(), prime.end());
        challenge.insert(challenge.end(), publicValue.begin(), publicValue.end());
        // For length 128 this leaves 68 of 260 bytes, ending in the middle of the prime.
        if (o.hostile == Hostile::kShortChallenge) challenge.resize(4 + length / 2);
        if (!c.sendControl(14, challenge,
                           "challenge g 2 L " + std::to_string(length) + " p " +
                               hex(prime.data(), prime.size(), 8) + " B " +
                               hex(publicValue.data(), publicValue.size(), 8)))
          return;
        break;
      }
      case 17: {  // authentication response
        Bytes answer = r.take(r.varint());
        note("< 17 auth response " + std::to_string(answer.size()) + " bytes");
        const size_t length = c.length;
        // The encrypted credentials come first, in multiples of 128 bytes, and the client's public
        // value takes the last length bytes. For length 128 the smallest answer is 256 bytes. A
        // zero length means no challenge was sent before. The size test must precede the
        // subtraction, which would wrap.
        if (!r.ok || length == 0 || answer.size() < length + 128 ||
            (answer.size() - length) % 128 != 0)
          return note("! bad auth response layout");
        const size_t blockLength = answer.size() - length;
        BN a, k;
        BN_bin2bn(answer.data() + blockLength, int(length), a.n);
        BN_CTX* ctx = BN_CTX_new();
        BN_mod_exp(k.n, a.n, c.b.n, c.p.n, ctx);
        BN_CTX_free(ctx);
        // The secret's bytes, zero-filled after to L bytes.
        Bytes secret(length, 0);
        // BN_bn2bin drops leading zero bytes, unlike toBytes. A 127-byte secret with length 128
        // thus starts at index 0 and has its zero at the end; the client must place it the same
        // way or the keys differ.
        BN_bn2bin(k.n, secret.data());
        c.key = md5(secret);
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          // Stored before the credentials are checked, so a test can read the key of a refused
          // login as well.
          m_lastKey = c.key;
        }
        EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr, c.key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ecb, 0);
        Bytes block(blockLength + 16);
        int n = 0;
        EVP_DecryptUpdate(ecb, block.data(), &n, answer.data(), int(blockLength));
        EVP_CIPHER_CTX_free(ecb);
        block.resize(size_t(n));
        Reader creds{block};
        const std::string user = creds.text();
        const std::string password = creds.text();
        bool good = creds.ok;
        // A session token arrives in the password field with an empty user. An access code login
        // ignores the user, and the remaining types need both fields to match.
        if (c.authType == kAuthSessionToken)
          good = good && user.empty() && Bytes(password.begin(), password.end()) == o.token;
        else if (c.authType == kAuthAccessCode)
          good = good && password == o.accessCode;
        else
          good = good && user == o.user && password == o.password;
        note("= credentials user \"" + user + "\" " + (good ? "accepted" : "refused"));
        Bytes result;
        if (good) {
          put32(result, 0);
          result.push_back(1);
          // Made fresh and not kept: a later token login is compared with the token from the
          // options, not with this one.
          Bytes token = randomBytes(64);
          result.insert(result.end(), token.begin(), token.end());
          authenticated = true;
          if (!c.sendControl(16, result, "auth result 0 token " + hex(token.data(), 64, 8)))
            return;
        } else {
          // A refusal leaves the connection open and the loop running, so the client may send
          // another response on it.
          put32(result, uint32_t(o.refusalCode));
          result.push_back(0);
          result.push_back(1);
          putText(result, "wrong credentials");
          if (!c.sendControl(16, result,
                             "auth result " + std::to_string(o.refusalCode) + " refused"))
            return;
        }
        break;
      }
      case 18: {  // encryption request
        note("< 18 encryption request " + std::to_string(r.fixed(1)));
        if (!authenticated) return note("! encryption before the login");
        Bytes reply;
        const int32_t code = o.hostile == Hostile::kRefusedEncryption ? -1 : 0;
        put32(reply, uint32_t(code));
        reply.push_back(0);
        if (!c.sendControl(19, reply, "encryption reply " + std::to_string(code))) return;
        if (code != 0) break;
        // Made only after the reply has gone out in the clear. Both directions share the key but
        // need separate contexts, because each has its own chain.
        c.encrypt = std::make_unique<CBC>(c.key, true);
        c.decrypt = std::make_unique<CBC>(c.key, false);
        note("= encrypted");
        if (o.hostile == Hostile::kCryptLengthOutOfStep) {
          Bytes lead = c.encrypt->run(randomBytes(16));
          Bytes head = randomBytes(16);
          // 40000 is 0x9C40, so the frame starts with 9C 40, above the 32766 limit. It is
          // encrypted by hand because writeOut makes only frames within the limit; the leading
          // block must pass through the cipher first.
          head[0] = uint8_t(40000 >> 8);
          head[1] = uint8_t(40000 & 0xFF);
          Bytes cipher = c.encrypt->run(head);
          lead.insert(lead.end(), cipher.begin(), cipher.end());
          note("> crypt frame of 40000 bytes");
          return hostileRaw(lead);
        }
        break;
      }
      case 40: {  // client information
        // The fields follow each other without tags, so these reads must stay in this order. Any
        // bytes left over are refused below.
        const std::string name = r.text(), version = r.text(), caps = r.numbers();
        const std::string config = r.text(), accepted = r.numbers();
        note("< 40 client info \"" + name + "\" \"" + version + "\" caps " + caps +
             " config \"" + config + "\" accepts " + accepted);
        if (!r.ok || r.left()) return note("! bad client info");
        if (!c.encrypt) return note("! client info in the clear");
        Bytes info;
        putText(info, "Linux");
        putText(info, "fake agent");
        putVarint(info, 1);
        putVarint(info, 0);
        std::vector<int64_t> types{62, 64};
        // The session list and select messages are announced only when there are sessions to
        // choose from.
        if (!o.sessions.empty()) types = {42, 44, 62, 64};
        putVarint(info, int64_t(types.size()));
        std::string list;
        for (int64_t t : types) {
          putVarint(info, t);
          list += " " + std::to_string(t);
        }
        if (!c.sendControl(41, info, "server info \"Linux\" accepts" + list)) return;
        break;
      }
      case 42: {
        note("< 42 session list request");
        Bytes plist = sessionPlist(o.sessions);
        Bytes list;
        putVarint(list, int64_t(plist.size()));
        list.insert(list.end(), plist.begin(), plist.end());
        if (!c.sendControl(43, list, "session list of " + std::to_string(o.sessions.size())))
          return;
        break;
      }
      case 44: {
        const std::string id = r.text();
        note("< 44 session select \"" + id + "\"");
        const bool known = std::find(o.sessions.begin(), o.sessions.end(), id) != o.sessions.end();
        Bytes result;
        putVarint(result, known ? 0 : -1);
        if (!c.sendControl(45, result, std::string("session select result ") +
                                           (known ? "0" : "-1")))
          return;
        break;
      }
      case 10:
        note("< 10 start transport");
        if (!c.encrypt) return note("! transport without encryption");
        // From here on control messages in both directions travel inside frames on channel 0. The
        // request itself still came without one and gets no control reply.
        c.transport = true;
        if (!c.startTransport()) return;
        break;
      case 50: {
        const int64_t channel = r.varint();
        const std::string name = r.text();
        note("< 50 channel open " + std::to_string(channel) + " \"" + name + "\"");
        if (!r.ok || !c.transport) return note("! bad channel open");
        // A name that is not a message channel gets no splitter: its data is counted and, if asked
        // for, echoed, but not described. Opening the same number again starts a new splitter.
        if (auto kind = channelNamed(name)) c.messageChannels[channel] = {*kind, {}};
        Bytes confirm;
        putVarint(confirm, channel);
        putVarint(confirm, 0);
        if (!c.sendControl(51, confirm, "open confirm " + std::to_string(channel) + " 0")) return;
        auto script = o.sends.find(name);
        auto kind = channelNamed(name);
        // Sent after the confirmation, so the client learns that the channel is open before its
        // first data arrives.
        if (script != o.sends.end() && kind && !c.sendScript(channel, *kind, script->second))
          return;
        break;
      }
      case 61:
        note("< 61 keep-alive reply");
        break;
      default:
        // Unhandled types are logged with their first 24 bytes and otherwise ignored, so the
        // connection goes on.
        note("< " + std::to_string(type) + " " + std::to_string(body.size()) + " bytes " +
             hex(body.data(), body.size()));
        break;
    }
  }
}

}  // namespace wztest::hvp
