// X.224 class 0 TPDU headers, which follow the TPKT header of every
// slow-path PDU, and the connection request and confirm that carry the
// security negotiation.
//
// Readers test the remaining length before every field and return false on
// a short or foreign TPDU without moving past the PDU.
//
// Threading: plain functions over a caller's stream; any thread.
#pragma once

#include <cstdint>

#include "rdp/compat/wStream.h"

constexpr uint8_t kX224ConnectionRequest = 0xE0;
constexpr uint8_t kX224ConnectionConfirm = 0xD0;
constexpr uint8_t kX224Data = 0xF0;
constexpr uint8_t kX224DataHeaderLength = 3;
constexpr uint8_t kX224ConnectionHeaderLength = 7;

// Length indicator, code, then (data) end-of-TSDU or (others) five bytes.
bool tpdu_read_header(wStream* s, uint8_t* code, uint8_t* li);
// 02 F0 80.
void tpdu_write_data(wStream* s);
// li, E0, five zero bytes (destination and source references, class 0).
void tpdu_write_connection_request(wStream* s, uint8_t li);
// A connection confirm whose length indicator the stream holds entirely;
// li is its value.
bool tpdu_read_connection_confirm(wStream* s, uint8_t* li);
// A data TPDU header.
bool tpdu_read_data(wStream* s);
