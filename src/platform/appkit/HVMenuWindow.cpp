/*
 * Defines the class name of MHVMenuWindow, whose other members are purely abstract.
 */
#include "platform/appkit/HVMenuWindow.h"

Z_CLASS_NAME_DEF(MHVMenuWindow);
