// The registry of Windows shape from which parts of the RDP engine read
// tuning values (the NTLM options, RemoteFX threads): a text file standing
// for the HKEY_LOCAL_MACHINE hive, "HKLM.reg" in the settings folder
// ($XDG_CONFIG_HOME/wendrow-client/). It is optional: without it every
// value keeps its built-in default. It is read on the first regOpenKey and
// then kept for the life of the process; it is never written.
//
// File syntax: "[HKEY_LOCAL_MACHINE\Path\To\Key]" opens a key; lines
// beginning with a double quote are values ("Name"="text",
// "Name"=dword:0000001f, "Name"=str:"text"); other lines are ignored.
// Values of other types are logged and never answered.
//
// Threading: any thread; the load is guarded, the loaded registry only read.
#pragma once

#include <cstdint>

struct RegistryKey;
using HKEY = RegistryKey*;
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_INVALID_PARAMETER = 87;
constexpr int32_t ERROR_MORE_DATA = 234;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
constexpr uint32_t REG_LINK = 6;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_RESOURCE_LIST = 8;
constexpr uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
constexpr uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
constexpr uint32_t REG_QWORD = 11;

// ERROR_SUCCESS with the first key whose path below HKEY_LOCAL_MACHINE
// equals path (ASCII case-insensitive); ERROR_FILE_NOT_FOUND with null when
// there is none; -1 when the file cannot be read (the next call tries
// again). The root, options and access are not taken.
int32_t regOpenKey(HKEY root, const char* path, uint32_t options, uint32_t access, HKEY* out);
// The key's first REG_SZ or REG_DWORD value of exactly that name (values of
// other types are passed over): its type into *type when given, its length
// into *size (a text without its terminator, 4 for a number). With data,
// *size on entry is the buffer's size in bytes and the value is copied
// there (a text with its terminator); a buffer too small for that gets
// nothing and ERROR_MORE_DATA. ERROR_FILE_NOT_FOUND when there is no such
// value; ERROR_INVALID_PARAMETER without a key, a name, or a size.
int32_t regQueryValue(HKEY key, const char* name, uint32_t* reserved, uint32_t* type,
                      uint8_t* data, uint32_t* size);
int32_t regCloseKey(HKEY key);

// Forgets the loaded registry, so that the next regOpenKey reads the file
// again (tests). No key handed out before may be used afterwards.
void regUnloadForTesting();
