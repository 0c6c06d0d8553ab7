#include "rdp/core/rdpMcs.h"

#include <cstdio>

bool tpdu_read_header(wStream* s, uint8_t* code, uint8_t* li) {
  if (s->remainingLength() < 3) return false;
  *li = s->readU8();
  *code = s->readU8();
  if (*code == kX224Data) {
    s->seek(1);
    return true;
  }
  if (s->remainingLength() < 5) return false;
  s->seek(5);
  return true;
}

void tpdu_write_data(wStream* s) {
  s->writeU8(2);
  s->writeU8(kX224Data);
  s->writeU8(0x80);
}

void tpdu_write_connection_request(wStream* s, uint8_t li) {
  s->writeU8(li);
  s->writeU8(kX224ConnectionRequest);
  s->zero(5);
}

bool tpdu_read_connection_confirm(wStream* s, uint8_t* li) {
  const size_t start = s->getPosition();
  uint8_t code = 0;
  if (!tpdu_read_header(s, &code, li)) return false;
  if ((code & 0xF0) != kX224ConnectionConfirm) {
    std::fputs("Error: expected X224_TPDU_CONNECTION_CONFIRM\n", stderr);
    return false;
  }
  // The length indicator counts the bytes after itself.
  return s->getPosition() <= start + 1 + *li && s->length() - start >= 1u + *li;
}

bool tpdu_read_data(wStream* s) {
  uint8_t code = 0;
  uint8_t li = 0;
  return tpdu_read_header(s, &code, &li) && code == kX224Data;
}
