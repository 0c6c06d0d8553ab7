#include "http/ZUpdaterUIController.h"

Z_CLASS_NAME_DEF(ZUpdaterUIController);
