#include "testing/patch_tool_jars.h"

#include <filesystem>

#include "base/sha256.h"
#include "platform/subprocess.h"
#include "testing/sample_runtime.h"
#include "testing/test_env.h"

namespace gleaner::testing {
namespace {

struct jarSpec {
  ToolJar jar;
  const char* main_class;
};
constexpr jarSpec kJars[] = {{ToolJar::kClean, "Clean"},
                             {ToolJar::kClash, "Clash"},
                             {ToolJar::kStderr, "Stderr"},
                             {ToolJar::kNotice, "Notice"},
                             {ToolJar::kHang, "Hang"}};

const char* mainClass(ToolJar jar) {
  for (const jarSpec& s : kJars)
    if (s.jar == jar) return s.main_class;
  // A ToolJar missing from kJars gives "", and so the path "<dir>/.jar".
  return "";
}

// Each class reports on the runtime home it is given, as the real tool does.
constexpr const char* kSources[][2] = {
    {"Clean", "System.out.println(\"Checking \" + a[0]); System.out.println(\"No clashes found.\");"},
    {"Clash",
     "System.out.println(\"Checking \" + a[0]); System.out.println(\"Patch P-2 clashes with patch P-1\");"},
    {"Stderr",
     "System.err.println(\"cannot read the patch folder\"); System.out.println(\"No clashes found.\");"},
    {"Notice",
     "System.err.println(\"Picked up JAVA_TOOL_OPTIONS: -Xmx64m\"); System.out.println(\"No clashes "
     "found.\");"},
    {"Hang", "System.out.println(\"Checking\"); System.out.flush(); Thread.sleep(600000);"},
};

}  // namespace

std::string PatchToolJars::JdkHome() const {
  // From <jdk>/bin/java, two parent_path() calls give <jdk>.
  return std::filesystem::path(SampleRuntime::JavaPath()).parent_path().parent_path().string();
}

bool PatchToolJars::Build() {
  const std::filesystem::path src = dir_.path() / "src";
  const std::filesystem::path classes = dir_.path() / "classes";
  std::filesystem::create_directories(classes);
  std::vector<std::string> javac = {JdkHome() + "/bin/javac", "-d", classes.string()};
  // Each body becomes main(String[] a) of a public class named like its file, as javac requires.
  for (const auto& [name, body] : kSources) {
    std::string file = std::string(name) + ".java";
    dir_.Write("src/" + file, std::string("public class ") + name +
                                  " { public static void main(String[] a) throws Exception { " + body +
                                  " } }\n");
    javac.push_back((src / file).string());
  }
  auto run = [&](const std::vector<std::string>& argv) {
    auto r = RealParts().runner->Run(argv, {.timeout = std::chrono::seconds(120)});
    if (!r.ok())
      error_ = r.status().message();
    else if (!r->Succeeded())
      error_ = argv[0] + ": " + r->Describe() + ": " + r->err;
    // Once a step fails, error_ stays set and every later call returns false; the callers below
    // stop at the first false.
    return error_.empty();
  };
  if (!run(javac)) return false;
  for (const jarSpec& s : kJars) {
    // Each jar holds only its own class file, named as its Main-Class so `java -jar` runs it.
    if (!run({JdkHome() + "/bin/jar", "--create", "--file", Path(s.jar), "--main-class", s.main_class, "-C",
              classes.string(), std::string(s.main_class) + ".class"}))
      return false;
  }
  return true;
}

std::string PatchToolJars::Path(ToolJar jar) const {
  return (dir_.path() / (std::string(mainClass(jar)) + ".jar")).string();
}

std::string PatchToolJars::Bytes(ToolJar jar) const { return ReadFile(Path(jar)); }

std::string PatchToolJars::Sha256(ToolJar jar) const { return gleaner::Sha256::Hex(Bytes(jar)); }

const PatchToolJars* SharedPatchToolJars(std::string* error) {
  // Kept for the whole test program, and removed with its folder when the program ends.
  static PatchToolJars jars;
  // A function-local static is initialised once, even when first calls race, so Build() runs at
  // most once, and a failed build is reported on every call.
  static const bool built = jars.Build();
  if (!built) {
    *error = jars.error();
    return nullptr;
  }
  return &jars;
}

PatchToolServer::PatchToolServer(const PatchToolJars& jars) : jars_(jars) {
  server_.server().Get("/tool.jar", [this](const httplib::Request&, httplib::Response& res) {
    ++requests_;
    // served_ is read on each request, so Serve() applies to the next download; the jar is read
    // from disk each time.
    res.set_content(jars_.Bytes(served_), "application/java-archive");
  });
  server_.server().Get("/missing.jar", [this](const httplib::Request&, httplib::Response& res) {
    ++requests_;
    res.status = 404;
  });
}

bool PatchToolServer::Start() { return server_.Start(); }

}  // namespace gleaner::testing
