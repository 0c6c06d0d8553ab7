// Ogg Opus files for codec tests, written from the container's and the
// Opus mapping's published descriptions (RFC 3533, RFC 7845): the packets
// of an opusenc file read back, and packets wrapped into a file opusdec
// plays. Also reads the 16-bit PCM of a WAV file. The client has no Ogg
// code; nothing here is shared with it.
//
// Threading: plain functions, any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wztest {

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct OggOpusStream {
  int channels = 0;
  int preSkip = 0;
  std::vector<std::vector<uint8_t>> packets;  // audio packets only
};

// The first logical stream's packets; false when the file is not Ogg Opus.
inline bool readOggOpus(const std::string& path, OggOpusStream& out) {
  const std::vector<uint8_t> file = readFileBytes(path);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> partial;
  size_t at = 0;
  while (at + 27 <= file.size()) {
    if (memcmp(&file[at], "OggS", 4) != 0) return false;
    const size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) return false;
    const uint8_t* lacing = &file[at + 27];
    size_t body = at + 27 + segments;
    for (size_t i = 0; i < segments; ++i) {
      if (body + lacing[i] > file.size()) return false;
      partial.insert(partial.end(), file.begin() + static_cast<long>(body),
                     file.begin() + static_cast<long>(body + lacing[i]));
      body += lacing[i];
      if (lacing[i] < 255) {
        packets.push_back(partial);
        partial.clear();
      }
    }
    at = body;
  }
  if (packets.size() < 2 || packets[0].size() < 19 || memcmp(packets[0].data(), "OpusHead", 8) != 0)
    return false;
  out.channels = packets[0][9];
  out.preSkip = packets[0][10] | (packets[0][11] << 8);
  out.packets.assign(packets.begin() + 2, packets.end());
  return true;
}

namespace oggdetail {

inline uint32_t crc(const std::vector<uint8_t>& bytes) {
  uint32_t value = 0;
  for (uint8_t byte : bytes) {
    value ^= static_cast<uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
  }
  return value;
}

inline void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// One page holding one packet (every packet here is far below 64 KiB).
inline void page(std::vector<uint8_t>& file, const std::vector<uint8_t>& packet, uint8_t flags,
                 uint64_t granule, uint32_t sequence) {
  std::vector<uint8_t> p(27, 0);
  memcpy(p.data(), "OggS", 4);
  p[5] = flags;
  for (int i = 0; i < 8; ++i) p[6 + static_cast<size_t>(i)] = static_cast<uint8_t>(granule >> (8 * i));
  put32(p, 14, 0x57A7E5u);
  put32(p, 18, sequence);
  size_t left = packet.size();
  std::vector<uint8_t> lacing;
  while (left >= 255) {
    lacing.push_back(255);
    left -= 255;
  }
  lacing.push_back(static_cast<uint8_t>(left));
  p[26] = static_cast<uint8_t>(lacing.size());
  p.insert(p.end(), lacing.begin(), lacing.end());
  p.insert(p.end(), packet.begin(), packet.end());
  put32(p, 22, crc(p));
  file.insert(file.end(), p.begin(), p.end());
}

}  // namespace oggdetail

// Wraps 20 ms packets of a 48 kHz-clocked stream into an Ogg Opus file.
inline bool writeOggOpus(const std::string& path, int channels, int inputRate, int preSkip,
                         const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> file;
  std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1,
                               static_cast<uint8_t>(channels),
                               static_cast<uint8_t>(preSkip & 0xFF),
                               static_cast<uint8_t>(preSkip >> 8), 0, 0, 0, 0, 0, 0, 0};
  oggdetail::put32(head, 12, static_cast<uint32_t>(inputRate));
  oggdetail::page(file, head, 0x02, 0, 0);
  std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0};
  oggdetail::page(file, tags, 0, 0, 1);
  uint64_t granule = static_cast<uint64_t>(preSkip);
  for (size_t i = 0; i < packets.size(); ++i) {
    granule += 960;
    oggdetail::page(file, packets[i], i + 1 == packets.size() ? 0x04 : 0, granule,
                    static_cast<uint32_t>(i + 2));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

// The samples of a 16-bit PCM WAV file's data chunk; empty when there is
// none.
inline std::vector<int16_t> readWav16(const std::string& path) {
  const std::vector<uint8_t> file = readFileBytes(path);
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) |
                          (static_cast<uint32_t>(file[at + 7]) << 24);
    if (memcmp(&file[at], "data", 4) == 0) {
      const size_t length = std::min<size_t>(size, file.size() - at - 8) / 2;
      std::vector<int16_t> samples(length);
      memcpy(samples.data(), &file[at + 8], length * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// A 16-bit PCM WAV file of the interleaved samples.
inline bool writeWav16(const std::string& path, const std::vector<int16_t>& samples, int rate,
                       int channels) {
  std::vector<uint8_t> h(44, 0);
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  memcpy(h.data(), "RIFF", 4);
  oggdetail::put32(h, 4, 36 + bytes);
  memcpy(&h[8], "WAVEfmt ", 8);
  oggdetail::put32(h, 16, 16);
  h[20] = 1;
  h[22] = static_cast<uint8_t>(channels);
  oggdetail::put32(h, 24, static_cast<uint32_t>(rate));
  oggdetail::put32(h, 28, static_cast<uint32_t>(rate * channels * 2));
  h[32] = static_cast<uint8_t>(channels * 2);
  h[34] = 16;
  memcpy(&h[36], "data", 4);
  oggdetail::put32(h, 40, bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), 44);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(out);
}

}  // namespace wztest
