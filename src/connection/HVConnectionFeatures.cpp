// The names of the feature interfaces that several protocols' connections
// answer.
#include "connection/MHVAppleGestures.h"
#include "connection/MHVClipboardOperations.h"
#include "connection/MHVScreenLocking.h"

Z_CLASS_NAME_DEF(MHVAppleGestures);
Z_CLASS_NAME_DEF(MHVClipboardOperations);
Z_CLASS_NAME_DEF(MHVScreenLocking);
