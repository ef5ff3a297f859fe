// A stand-in for another account's program that calls itself "java" (tests of runtime detection).
// Run with "-version" by a process whose environment names its folder in GLEANER_FAKE_JAVA_DIR,
// it appends the uid it runs as to "ran_as" beside itself; then it hangs for a minute when
// "sleep_on_version" lies there too, else prints a version on standard error. Run any other way it
// waits, as a runtime would, until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
  // Only the test that laid the payload out (it names the folder in the environment its children
  // inherit) gets answers: other programs that detect runtimes on the machine meanwhile get none.
  const char* owner_test = std::getenv("GLEANER_FAKE_JAVA_DIR");
  if (owner_test == nullptr || dir != owner_test) return 1;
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
