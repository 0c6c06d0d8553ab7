/*
 * Defines the class name for streams that name the one beneath.
 */
#include "foundation/MSubstreamInfo.h"

Z_CLASS_NAME_DEF(MSubstreamInfo);
