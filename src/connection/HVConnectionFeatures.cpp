// The names of the feature interfaces that several protocols' connections
// answer.
#include "connection/MHVClipboardOperations.h"
#include "connection/MHVScreenLocking.h"

Z_CLASS_NAME_DEF(MHVClipboardOperations);
Z_CLASS_NAME_DEF(MHVScreenLocking);
