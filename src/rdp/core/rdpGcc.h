// The GCC conference create response's server data blocks: the server's
// RDP version, its encryption method and level with the server random and
// certificate, the static channel ids and the message channel id, written
// into the session settings and the MCS domain.
//
// Every block header and field is tested against what remains and every
// block must fit inside the total; a server key that does not parse, an
// unknown method or a method/level pair the protocol does not allow fails.
//
// Threading: the connection thread; no lock, no callbacks.
#pragma once

#include <cstddef>

class rdpMcsDomain;
class wStream;
struct rdpSessionSettings;

// Reads length bytes of server data blocks from the stream's position.
bool gcc_read_server_data_blocks(wStream* s, rdpMcsDomain* mcs, rdpSessionSettings* settings,
                                 size_t length);
bool gcc_read_server_security_data(wStream* s, rdpSessionSettings* settings);
