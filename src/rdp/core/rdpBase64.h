// Base64 as the RD Gateway's HTTP authentication headers carry it: the
// RFC 4648 alphabet with "=" padding, through the foundation's coder, with
// the stricter shape rules of those headers.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string base64_encode(const void* bytes, size_t count);

// False (out emptied) unless the text is whole groups of four characters of
// the alphabet, with "=" or "==" allowed only at the end of the last group.
// A zero character ends the text early; the groups before it must be whole.
bool base64_decode(const char* text, size_t length, std::vector<uint8_t>& out);
