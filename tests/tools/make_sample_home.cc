// Lays out the sample runtime home of the tests below the folder given as the only argument, for
// the demo and for trying the tool by hand.
#include <cstdio>
#include <exception>

#include "testing/sample_home.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <home folder>\n", argv[0]);
    return 2;
  }
  try {
    gleaner::testing::BuildSampleHome(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_home: %s\n", e.what());
    return 1;
  }
  return 0;
}
