// Entry point of the Wendrow Client. The application shell is not built yet:
// the program starts the foundation, reports what it is and exits.
#include <cstdio>

#include "foundation/ZString.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  ZSmartPtr<ZString> name;
  ZString::stringWithUTF8String(name, "Wendrow Client");
  std::printf("%s: no session support is built yet; exiting.\n", name->UTF8String());
  return 0;
}
