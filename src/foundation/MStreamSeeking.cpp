/*
 * Defines the class name for streams with a movable absolute position.
 */
#include "foundation/MStreamSeeking.h"

Z_CLASS_NAME_DEF(MStreamSeeking);
