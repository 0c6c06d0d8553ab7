/*
 * Defines the class name of the interface that reaches a stream's socket.
 */
#include "net/MStreamSocketInfo.h"

Z_CLASS_NAME_DEF(MStreamSocketInfo);
