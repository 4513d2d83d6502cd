#include <cstdio>

int main() {
  std::fprintf(stderr, "scale-display: not built yet\n");
  return 1;
}
