/*
 * Expands Z_CLASS_NAME_DEF once for each interface declared in the header.
 */
#include "net/ZUDPInterfaces.h"

Z_CLASS_NAME_DEF(MMultichannelSource);
Z_CLASS_NAME_DEF(MMultichannelDest);
Z_CLASS_NAME_DEF(MNetworkRateInfo);
Z_CLASS_NAME_DEF(MStreamPriority);
Z_CLASS_NAME_DEF(MOutputStreamBufferInfo);
Z_CLASS_NAME_DEF(MZUDPCC);
