// Program entry: hands the command line to the command tree.
#include "cli/app.h"

int main(int argc, char** argv) { return gleaner::cli::Main(argc, argv); }
