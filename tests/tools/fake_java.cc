// A stand-in for another account's program that calls itself "java" (tests of runtime detection).
// Run with "-version" by the test process whose pid the file "tester" beside it holds, or by a
// child of that process, it appends the uid it runs as to "ran_as" beside itself; then it hangs for
// a minute when "sleep_on_version" lies there too, else prints a version on standard error. Other
// callers (programs that detect runtimes on the machine meanwhile) get a quick failure. Run
// without "-version" it waits, as a runtime would, until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent of `pid`, from the fourth field of its stat file (after the name in parentheses).
long parentOf(long pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  dir.resize(dir.rfind('/'));
  bool version = false;
  for (int i = 1; i < argc; ++i) version = version || std::strcmp(argv[i], "-version") == 0;
  if (!version) {
    for (;;) pause();
  }
  long tester = std::atol(readFile(dir + "/tester").c_str());
  long parent = getppid();
  if (tester <= 0 || (parent != tester && parentOf(parent) != tester)) return 1;
  if (std::FILE* f = std::fopen((dir + "/ran_as").c_str(), "a")) {
    std::fprintf(f, "%u\n", static_cast<unsigned>(getuid()));
    std::fclose(f);
  }
  if (access((dir + "/sleep_on_version").c_str(), F_OK) == 0) {
    sleep(60);  // far beyond any bound of the tool, yet not for ever
    return 1;
  }
  std::fprintf(stderr, "openjdk version \"99.0.payload\"\n");
  return 0;
}
