/*
 * Provides the class-name definitions for the three tagged-coding interfaces.
 */
#include "foundation/services/MDataCoding.h"

Z_CLASS_NAME_DEF(MDataCoding);
Z_CLASS_NAME_DEF(MDataEncoder);
Z_CLASS_NAME_DEF(MDataDecoder);
