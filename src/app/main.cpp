// Entry point of the Wendrow Client.
#include <csignal>

#include "app/shell/HVApplicationMain.h"
#include "foundation/ZClassFactory.h"

int main(int argc, char** argv) {
  // A peer or reader that goes away must fail the write, not end the
  // program: sockets and pipes report EPIPE to their owners instead.
  std::signal(SIGPIPE, SIG_IGN);
  int result = runApplication(argc, argv);
  // The last hold on the class registry: its final clean-up.
  ZClassFactory::releaseShared();
  return result;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// fontconfig's caches, which the toolkit fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
#endif
