#include "net/ZServerSocket.h"

Z_CLASS_NAME_DEF(ZServerSocket);

ZServerSocket::~ZServerSocket() = default;
