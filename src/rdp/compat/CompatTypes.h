// The Windows-shaped names the RDP engine's compatibility layer answers in:
// handles, wait results and the infinite timeout.
//
// Threading: constants only.
#pragma once

#include <cstdint>

using HANDLE = void*;

constexpr uint32_t INFINITE = 0xFFFFFFFF;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
// The most handles one WaitForMultipleObjects takes.
constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;
