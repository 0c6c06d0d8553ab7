// BER (X.690) with definite lengths, as the MCS connect PDUs, the NLA
// TSRequest and the certificate reader use it. Every operation reads or
// writes at the stream's position and advances it; values are big-endian.
//
// Readers answer false when the bytes they need are missing or a tag is not
// the expected one; they do not check that a length fits in what remains
// (the caller does, before reading the content). Writers answer 0 (or
// false), writing nothing, when the stream lacks room or the value has no
// encoding here (lengths above 0xFFFF); otherwise the bytes they wrote.
//
// Threading: pure functions over a stream that one thread owns.
#pragma once

#include <cstddef>
#include <cstdint>

class wStream;

// Short form, or 0x81 / 0x82 and one or two length bytes.
bool ber_read_length(wStream& s, size_t& length);
size_t ber_write_length(wStream& s, size_t length);

// Application tags up to 30 in one byte (0x60 | tag), above 30 as 0x7F, tag.
bool ber_read_application_tag(wStream& s, uint8_t tag, size_t& length);
size_t ber_write_application_tag(wStream& s, uint8_t tag, size_t length);

// 0x80 | (0x20 when constructed) | tag. On a mismatch the reader puts the
// position back.
bool ber_read_contextual_tag(wStream& s, uint8_t tag, size_t& length, bool constructed);
size_t ber_write_contextual_tag(wStream& s, uint8_t tag, size_t length, bool constructed);

bool ber_read_sequence_tag(wStream& s, size_t& length);
size_t ber_write_sequence_tag(wStream& s, size_t length);

// Fails when the length is not 1 or the value is not below count.
bool ber_read_enumerated(wStream& s, uint8_t& enumerated, uint8_t count);
size_t ber_write_enumerated(wStream& s, uint8_t enumerated);

// Tag, length and the unused-bits byte.
bool ber_read_bit_string(wStream& s, size_t& length, uint8_t& padding);

bool ber_read_octet_string_tag(wStream& s, size_t& length);
size_t ber_write_octet_string_tag(wStream& s, size_t length);
size_t ber_write_octet_string(wStream& s, const void* octets, size_t length);

bool ber_read_BOOL(wStream& s, bool& value);
size_t ber_write_BOOL(wStream& s, bool value);

// 1 to 4 value bytes; a null destination skips the value. Other sizes fail
// with a log line.
bool ber_read_integer(wStream& s, uint32_t* value);
bool ber_read_integer_length(wStream& s, size_t& length);
// The shortest form that keeps the value positive: 3 to 6 bytes.
size_t ber_write_integer(wStream& s, uint32_t value);

size_t ber_sizeof_integer(uint32_t value);
// One tag byte and the length field for a content of length bytes.
size_t ber_sizeof_header(size_t length);
size_t ber_sizeof_tagged(size_t length);
