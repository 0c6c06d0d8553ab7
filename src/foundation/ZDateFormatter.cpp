#include "foundation/ZDateFormatter.h"

Z_CLASS_NAME_DEF(ZDateFormatter);
