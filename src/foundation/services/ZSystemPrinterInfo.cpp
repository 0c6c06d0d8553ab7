/*
 * Fills the record, casting away the name's const because m_name points to a non-const string.
 */
#include "foundation/services/ZSystemPrinterInfo.h"

Z_CLASS_NAME_DEF(ZSystemPrinterInfo);

ZSystemPrinterInfo::ZSystemPrinterInfo(const ZString* name, bool isDefault)
    : m_name(const_cast<ZString*>(name)), m_isDefault(isDefault) {}
