#include "foundation/ZLocale.h"

Z_CLASS_NAME_DEF(ZLocale);
