#include "foundation/ZMutex.h"

Z_CLASS_NAME_DEF(ZMutex);
