// Aligned PER (X.691) as the GCC conference and MCS domain PDUs use it.
// Every operation reads or writes at the stream's position and advances it;
// multi-byte values are big-endian.
//
// Readers answer false, with the position wherever the failing field began
// or later, when the bytes they need are missing or a value is not the one
// expected. Writers answer false, writing nothing, when the stream lacks
// room or the value has no encoding.
//
// Threading: pure functions over a stream that one thread owns.
#pragma once

#include <cstddef>
#include <cstdint>

class wStream;

bool per_read_length(wStream& s, uint16_t& length);
// Up to 0x7FFF.
bool per_write_length(wStream& s, uint16_t length);

bool per_read_choice(wStream& s, uint8_t& choice);
bool per_write_choice(wStream& s, uint8_t choice);
bool per_write_selection(wStream& s, uint8_t selection);
bool per_read_number_of_sets(wStream& s, uint8_t& number);
bool per_write_number_of_sets(wStream& s, uint8_t number);
// Fails when the value is not below count.
bool per_read_enumerated(wStream& s, uint8_t& enumerated, uint8_t count);
bool per_write_enumerated(wStream& s, uint8_t enumerated);
bool per_write_padding(wStream& s, size_t length);

// A PER length of 1 or 2, then that many value bytes.
bool per_read_integer(wStream& s, uint32_t& integer);
bool per_write_integer(wStream& s, uint32_t integer);
// Two bytes holding value - minimum; the reader fails when the sum passes
// 65535, the writer when the value is below the minimum.
bool per_read_integer16(wStream& s, uint16_t& integer, uint16_t minimum);
bool per_write_integer16(wStream& s, uint16_t integer, uint16_t minimum);

// Six one-byte arcs: length 5, arcs 0 and 1 in one byte, then arcs 2 to 5.
bool per_read_object_identifier(wStream& s, const uint8_t expected[6]);
bool per_write_object_identifier(wStream& s, const uint8_t oid[6]);

// A length of length - minimum, then the octets, which must equal expected.
bool per_read_octet_string(wStream& s, const uint8_t* expected, uint16_t length,
                           uint16_t minimum);
bool per_write_octet_string(wStream& s, const uint8_t* octets, uint16_t length, uint16_t minimum);
// Decimal digits two to a byte, high nibble first; an odd last digit pairs
// with 0.
bool per_write_numeric_string(wStream& s, const char* digits, uint16_t length, uint16_t minimum);
