// Placeholder entry until the archive and command line land.
#include <cstdio>

int main() {
  puts("zorvel: not built yet");
  return 0;
}
