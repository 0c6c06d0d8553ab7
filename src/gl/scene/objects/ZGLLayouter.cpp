/*
 * Supplies the class name definition for the abstract layouter class.
 */
#include "gl/scene/objects/ZGLLayouter.h"

Z_CLASS_NAME_DEF(ZGLLayouter);
