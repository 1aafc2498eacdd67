// Builds against the installed package: one header, one namespace.
#include <btrv.h>

#include <cstdio>

using namespace btrv;

int main() {
  // The engine flag words and the run-time library are reachable from btrv.
  TBTIIndexFlags flags = IntToBTIIndexFlags(0x0011);
  if (BTIIndexFlagsToInt(flags) != 0x0011) {
    std::fprintf(stderr, "flag mapping broken\n");
    return 1;
  }
  std::printf("consumer: %s, flags 0x%04X\n", PackageVersion(), BTIIndexFlagsToInt(flags));
  return 0;
}
