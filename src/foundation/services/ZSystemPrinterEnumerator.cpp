/*
 * Defines only the class name; the listing is left to the implementations.
 */
#include "foundation/services/ZSystemPrinterEnumerator.h"

Z_CLASS_NAME_DEF(ZSystemPrinterEnumerator);
