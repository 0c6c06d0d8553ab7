/*
 * Defines the class name of the asynchronous write interface.
 */
#include "net/MOutputStreamAsyncWrite.h"

Z_CLASS_NAME_DEF(MOutputStreamAsyncWrite);
