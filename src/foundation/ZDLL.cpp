/*
 * Supplies the default lastError, which clears the output to report no text.
 */
#include "foundation/ZDLL.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZDLL);

void ZDLL::lastError(ZSmartPtr<ZString>& out) const { out = nullptr; }
