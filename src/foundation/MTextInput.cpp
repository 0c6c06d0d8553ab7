/*
 * Defines the class name for text sources read character by character.
 */
#include "foundation/MTextInput.h"

Z_CLASS_NAME_DEF(MTextInput);
