// The function tables of the packages behind the security package
// interface, for the dispatcher (CompatSspi) and the packages' tests.
//
// Threading: the tables are constant; any thread.
#pragma once

#include "rdp/compat/CompatSspi.h"

const SecurityFunctionTableA* ntlmSecurityFunctionTable();
const SecurityFunctionTableA* credsspSecurityFunctionTable();
const SecurityFunctionTableA* schannelSecurityFunctionTable();
