// The "CREDSSP" security package: a placeholder that hands out credentials
// and context handles but authenticates nothing (NLA runs CredSSP itself
// over "NTLM"). It makes the interface's tables complete.
//
// Threading: a handle serves one thread at a time; no callbacks.
#pragma once

#include "rdp/compat/CompatSspi.h"
