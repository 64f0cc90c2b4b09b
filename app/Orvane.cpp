#include <cstdio>

int main() {
  std::puts("orvane 0.1.0");
  return 0;
}
