// Program entry: makes the way to the operating system and hands the command line to the command
// tree.
#include "cli/app.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  gleaner::platform::RealEnv env;
  return gleaner::cli::Main(env.env(), argc, argv);
}
