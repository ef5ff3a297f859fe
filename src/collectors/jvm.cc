/*
 * Gathers JVM diagnostics for one runtime process, each collector writing its result into the work
 * folder and returning the saved path or a status. The jcmd collectors go through runJcmd, which
 * checks the command list that GetAvailableFeatures stores in ctx.jvm() from `jcmd <pid> help`,
 * runs the tool through RunJvmTool and turns unknown or disabled commands into skips. Until that
 * list is stored, Offers lets every command through. TakeThreadDump also writes a lock analysis of
 * the dump, JcmdVMClassloaderStats also writes a loader tree built by BuildClassLoaderTree, and
 * EnvironmentProperties reads the process environment from the proc files without any JDK tool.
 */
#include "collectors/jvm.h"

#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/logger.h"
#include "base/redact.h"
#include "base/strings.h"
#include "base/text_tree.h"
#include "collectors/java_runner.h"
#include "platform/proc_files.h"
#include "platform/system.h"
#include "threaddump/java_thread_dump.h"
#include "threaddump/lock_graph.h"

namespace gleaner::collectors {
namespace {

// Matched against the lowercased status message of a failed `jcmd <pid> help`, whose standard
// error ToolError puts in that message.
constexpr std::string_view kForceAdvice =
    "the -f option can be used when the target process is not responding";
constexpr std::string_view kThreadDumpGuide =
    "https://docs.oracle.com/en/java/javase/17/troubleshoot/diagnostic-tools.html";
constexpr std::string_view kNativeMemoryGuide =
    "https://docs.oracle.com/en/java/javase/17/vm/native-memory-tracking.html";
// A process environment is at most a few hundred KiB (the kernel bounds it at exec).
constexpr size_t kEnvironmentLimit = size_t{4} << 20;
constexpr std::string_view kJavaLauncherOptions =
    "https://docs.oracle.com/en/java/javase/17/docs/specs/man/java.html";

// What a jcmd collector runs and where its output goes.
struct JcmdCall {
  std::string_view collector;    // the collector's name, for a skip
  std::string_view command;      // the diagnostic command, e.g. "GC.heap_info"
  std::string_view file_prefix;  // output file: prefix + pid + ".txt"
  // Checked against standard output only; a non-empty value needs a matching `skipped` builder in
  // runJcmd.
  std::string_view skip_when;    // skip when standard output contains this; empty: never
};

constexpr std::string_view kUnknownCommand = "Unknown diagnostic command";

// The JVM's own words in a failed run: its standard error, else its output, without the "<pid>:"
// line jcmd puts first, on one line.
std::string jvmAnswer(const JavaRunOutput& run) {
  // Example: err "12345:\nUnknown diagnostic command: X" gives "Unknown diagnostic command: X"; a
  // line is dropped only when its text before a final colon parses as an integer.
  std::string said;
  // Standard output is used only when standard error is empty.
  for (std::string_view line : strings::Lines(run.err.empty() ? run.out : run.err)) {
    std::string_view trimmed = strings::TrimSpace(line);
    if (trimmed.empty() ||
        (trimmed.back() == ':' && strings::ParseInt(trimmed.substr(0, trimmed.size() - 1))))
      continue;
    if (!said.empty()) said += ' ';
    said += trimmed;
  }
  return said;
}

// Runs `jcmd <pid> <command>`; on success saves the output (passed through `mask` when given) and
// returns the path. A command the JVM does not offer (missing from its `jcmd <pid> help` list, or
// refused as unknown) is skipped with the JVM's reason; `skipped` builds the skip error when the
// output holds call.skip_when.
Result<std::string> runJcmd(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir,
                            const JcmdCall& call, std::string (*mask)(std::string_view) = nullptr,
                            Status (*skipped)(const discovery::VornProcess&) = nullptr) {
  // jcmd answers PerfCounter.print itself from the JVM's performance data: the JVM does not list it.
  if (call.command != "PerfCounter.print" && !ctx.jvm().Offers(call.command)) {
    return ErrCollectionSkipped(
        call.collector, fmt::format("the JVM does not offer {}: it is not among the commands of jcmd {} help "
                                    "(java_features_{}.txt)",
                                    call.command, vp.StringPid(), vp.StringPid()));
  }
  JavaRunOutput run =
      RunJvmTool(ctx, vp, call.collector, "jcmd", {vp.StringPid(), std::string(call.command)});
  // A skip from RunJvmTool (JVM already not answering) is passed on unchanged: its message quotes
  // an earlier collector's error, which may itself contain the unknown-command text.
  if (!run.status.ok() && !run.status.Is(Status::Kind::kSkipped) &&
      strings::Contains(run.out + run.err, kUnknownCommand)) {
    return ErrCollectionSkipped(call.collector,
                                fmt::format("the JVM does not offer {}: {}", call.command, jvmAnswer(run)));
  }
  if (!run.status.ok()) return run.status;
  if (!call.skip_when.empty() && strings::Contains(run.out, call.skip_when)) return skipped(vp);
  // Masking happens before anything reaches the disk; the unmasked output is never written.
  std::string content = mask ? mask(run.out) : std::move(run.out);
  return saveToFile(work_dir, std::string(call.file_prefix) + vp.StringPid() + ".txt", content);
}

// Writes who blocks whom in the dump `text` as locks_<pid>.txt beside it and logs one line on it.
void saveLockAnalysis(const discovery::VornProcess& vp, const std::string& work_dir, std::string_view text) {
  // A dump that does not parse only costs the analysis: a warning is logged and the thread dump
  // file already saved stays the collector's result.
  auto dump = threaddump::ParseJStack(text);
  if (!dump.ok()) {
    log::Warning("Lock analysis of the thread dump skipped: {}", dump.status().message());
    return;
  }
  threaddump::LockAnalysis analysis = threaddump::AnalyzeLocks(*dump);
  std::string name = "locks_" + vp.StringPid() + ".txt";
  auto saved =
      saveToFile(work_dir, name,
                 threaddump::FormatLockAnalysis(analysis, nullptr, threaddump::JvmReportedDeadlocks(text)));
  if (!saved.ok()) {
    log::Error("Lock analysis of the thread dump not saved: {}", saved.status().message());
    return;
  }
  std::string summary = fmt::format("Lock analysis of the thread dump: {}; see {}",
                                    threaddump::SummarizeLockAnalysis(analysis), name);
  // The log level follows the analysis: deadlocks raise the summary to a warning.
  if (analysis.deadlocks.empty()) {
    log::Info("{}", summary);
  } else {
    log::Warning("{}", summary);
  }
}

// Built by runJcmd when VM.native_memory's output holds the not-enabled text; the collector name
// must match the one given in JVMNativeMemory's call.
Status nativeMemorySkipped(const discovery::VornProcess& vp) {
  return ErrCollectionSkipped("JVMNativeMemory", fmt::format("memory tracking is not enabled for pid {} ({})",
                                                             vp.StringPid(), kNativeMemoryGuide));
}

// Built by runJcmd when GC.class_stats prints that the diagnostic options must be unlocked.
Status classStatsSkipped(const discovery::VornProcess& vp) {
  return ErrCollectionSkipped(
      "JcmdGCClassStats",
      fmt::format(
          "jcmd GC.class_stats command requires -XX:+UnlockDiagnosticVMOptions ({}). Can't run {}/jcmd {} "
          "GC.class_stats",
          kJavaLauncherOptions, vp.JavaSdkHome, vp.StringPid()));
}

// One class loader of the statistics.
struct cls {
  std::string id;
  // Set to the row's third field; a later row of the same loader overwrites it.
  std::string key;
  std::string parent;
  // One entry per row seen for this loader; its size is the "[count N]" of the tree line.
  std::vector<std::string> keys;
  // Raw pointers into the nodes map of BuildClassLoaderTree; they stay valid for the whole build.
  std::vector<cls*> children;
  int64_t classes = 0;
  int64_t chunkSz = 0;
  int64_t blockSz = 0;
  std::string clsType;
};

constexpr std::string_view kNullLoader = "0x0000000000000000";

// Splits a row into at most seven fields at runs of spaces; the seventh keeps the rest of the row.
std::vector<std::string> rowFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  // Only six fields are split at spaces; whatever follows becomes the seventh. Example: "0x1 0x2
  // 0x3 5 100 200 Some  Loader" gives six short fields and "Some Loader".
  while (i < line.size() && fields.size() < 6) {
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    fields.emplace_back(line.substr(i, end - i));
    // Skips the whole run of spaces, so several spaces between fields yield no empty fields.
    i = line.find_first_not_of(' ', end);
    if (i == std::string_view::npos) i = line.size();
  }
  // A row with six fields or fewer gets no seventh and is dropped by BuildClassLoaderTree.
  if (i < line.size()) {
    // The type: runs of spaces inside it become one space.
    std::string type;
    for (size_t j = i; j < line.size(); ++j) {
      // A space is kept only after a non-space, so "a   b" becomes "a b"; a trailing run of spaces
      // leaves one space at the end.
      if (line[j] == ' ' && !type.empty() && type.back() == ' ') continue;
      type += line[j];
    }
    fields.push_back(std::move(type));
  }
  return fields;
}

void addCount(int64_t& sum, const std::string& field, std::string_view what) {
  if (auto v = strings::ParseInt(field)) {
    // On overflow the sum saturates in the direction of the value added: INT64_MAX - 1 plus 5
    // gives INT64_MAX.
    if (__builtin_add_overflow(sum, *v, &sum)) sum = *v > 0 ? INT64_MAX : INT64_MIN;  // saturates
  } else {
    // An unparsable field leaves the sum as it was, so it counts as 0.
    log::Error("invalid {} int64 {}, not a 64-bit decimal number", what, field);
  }
}

std::string nodeLine(const cls& node) {
  return fmt::format("{} [{}] classes {} ChunkSz {} BlockSz {} [count {}]", node.id, node.clsType,
                     node.classes, node.chunkSz, node.blockSz, node.keys.size());
}

// Adds `node` and its descendants under `branch`. A loader that is its own ancestor (only in
// damaged statistics) is not descended into again, so the tree stays finite.
void addBranch(text_tree::Node& branch, const cls& node, std::unordered_set<const cls*>& path) {
  // The line is added before the cycle check, so a loader met again on its own path appears once
  // more but without its children.
  text_tree::Node& own = branch.Add(nodeLine(node));
  // `path` holds only the loaders on the current branch; it is cleared on the way back, so a
  // loader may still appear under several branches.
  if (!path.insert(&node).second) return;
  for (const cls* child : node.children) addBranch(own, *child, path);
  path.erase(&node);
}

}  // namespace

std::string BuildClassLoaderTree(std::string_view stats) {
  // The map owns every node; unique_ptr keeps each node at one address across rehashes, so the raw
  // pointers in roots and children stay valid.
  std::unordered_map<std::string, std::unique_ptr<cls>> nodes;
  std::vector<cls*> roots;
  // Returns the node for `id`, creating it on first sight; parent and key are set only at
  // creation.
  auto lookup = [&](const std::string& id, const std::string& parent, const std::string& key) {
    auto& slot = nodes[id];
    if (!slot) {
      slot = std::make_unique<cls>();
      slot->id = id;
      slot->parent = parent;
      slot->key = key;
    }
    return slot.get();
  };
  for (std::string_view line : strings::Split(stats, "\n")) {
    // Header and blank lines are skipped: only rows whose loader field starts with "0x0" are read.
    if (line.size() <= 2 || !strings::StartsWith(line, "0x0")) continue;
    std::vector<std::string> f = rowFields(line);
    if (f.size() < 7) continue;
    const std::string &loader = f[0], &parent = f[1], &cld = f[2];
    cls* node = lookup(loader, parent, cld);
    // Rows of the same loader add up on one node: counts are summed and every row adds one key.
    node->keys.push_back(cld);
    // A row whose parent is kNullLoader puts its loader among the roots; a loader naming itself as
    // parent is linked nowhere.
    if (parent == kNullLoader) {
      roots.push_back(node);
    } else if (parent != loader) {
      // A parent not yet seen gets a placeholder node with an empty key; its own row, when it
      // comes, fills in type, key and counts.
      lookup(parent, parent, "")->children.push_back(node);
    }
    node->clsType = f[6];
    node->key = cld;
    addCount(node->classes, f[3], "classes");
    addCount(node->chunkSz, f[4], "chunkSz");
    addCount(node->blockSz, f[5], "blockSz");
  }
  text_tree::Node tree(".");
  std::unordered_set<const cls*> path;
  // Only loaders reachable from a root are printed, each branch in row order.
  for (const cls* root : roots) addBranch(tree, *root, path);
  return tree.Render();
}

Result<std::string> GetAvailableFeatures(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir) {
  // Runs even when no command list is known yet, as it is the call that provides the list.
  JavaRunOutput run = RunJvmTool(ctx, vp, "GetAvailableFeatures", "jcmd", {vp.StringPid(), "help"});
  if (!run.status.ok()) {
    if (strings::Contains(strings::ToLower(run.status.message()), kForceAdvice)) {
      // A failure whose message carries jcmd's force advice is replaced by this message; the
      // original status is not returned.
      return Status::Errorf(
          "Not possible to take a thread dump now. Possible the JVM is unresponsive. "
          "It's possible to force a threaddump but the JVM can be restarted (follow {} guideline)",
          kThreadDumpGuide);
    }
    return run.status;
  }
  // An output without a recognisable command list stores nothing, so Offers keeps allowing every
  // command.
  if (std::set<std::string> commands = ParseJcmdHelp(run.out); !commands.empty())
    ctx.jvm().SetCommands(std::move(commands));
  return saveToFile(work_dir, "java_features_" + vp.StringPid() + ".txt", run.out);
}

Result<std::string> TakeThreadDump(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir) {
  JavaRunOutput run = RunJvmTool(ctx, vp, "TakeThreadDump", "jstack", {"-l", vp.StringPid()});
  // The hint is added only when the error is of kind kTimeout; other errors pass unchanged.
  if (!run.status.ok()) return WithThreadDumpHint(run.status, vp.Pid);
  auto path = saveToFile(work_dir, "threaddump_" + vp.StringPid() + ".txt", run.out);
  if (!path.ok()) return path;
  // Runs only after the dump is saved; its own failures are logged and never change the returned
  // path.
  saveLockAnalysis(vp, work_dir, run.out);
  return path;
}

Result<std::string> JVMMemoryUsage(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir) {
  return runJcmd(ctx, vp, work_dir, {"JVMMemoryUsage", "GC.heap_info", "properties_heap_info_", ""});
}

Result<std::string> JVMNativeMemory(const Context& ctx, const discovery::VornProcess& vp,
                                    const std::string& work_dir) {
  return runJcmd(
      ctx, vp, work_dir,
      {"JVMNativeMemory", "VM.native_memory", "vm_native_memory_", "memory tracking is not enabled"}, nullptr,
      nativeMemorySkipped);
}

Result<std::string> JcmdGCClassStats(const Context& ctx, const discovery::VornProcess& vp,
                                     const std::string& work_dir) {
  return runJcmd(ctx, vp, work_dir,
                 {"JcmdGCClassStats", "GC.class_stats", "jcmd_gc_class_stats_",
                  "GC.class_stats command requires -XX:+UnlockDiagnosticVMOptions"},
                 nullptr, classStatsSkipped);
}

Result<std::string> JcmdGCClassHistogram(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir) {
  return runJcmd(ctx, vp, work_dir,
                 {"JcmdGCClassHistogram", "GC.class_histogram", "jcmd_gc_class_histogram_", ""});
}

Result<std::string> JcmdVMClassloaderStats(const Context& ctx, const discovery::VornProcess& vp,
                                           const std::string& work_dir) {
  // Checked here because this collector calls RunJvmTool directly instead of runJcmd; an
  // unknown-command refusal is therefore returned as an error, not a skip.
  if (!ctx.jvm().Offers("VM.classloader_stats")) {
    return ErrCollectionSkipped("JcmdVMClassloaderStats", "the JVM does not offer VM.classloader_stats");
  }
  JavaRunOutput run =
      RunJvmTool(ctx, vp, "JcmdVMClassloaderStats", "jcmd", {vp.StringPid(), "VM.classloader_stats"});
  if (!run.status.ok()) return run.status;
  // The raw output is saved first, so it stays on disk even when the tree file cannot be written.
  auto raw = saveToFile(work_dir, "jcmd_vm_classloader_stats_" + vp.StringPid() + ".txt", run.out);
  if (!raw.ok()) return raw;
  auto tree = saveToFile(work_dir, "jcmd_vm_classloader_stats_tree_" + vp.StringPid() + ".txt",
                         BuildClassLoaderTree(run.out));
  if (!tree.ok()) return tree;
  // Both paths are returned in one string, separated by a space.
  return *raw + " " + *tree;
}

Result<std::string> JVMProperties(const Context& ctx, const discovery::VornProcess& vp,
                                  const std::string& work_dir) {
  return runJcmd(ctx, vp, work_dir, {"JVMProperties", "VM.system_properties", "properties_jvm_", ""},
                 redact::AssignmentLines);
}

Result<std::string> PerfCounterProperties(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir) {
  return runJcmd(ctx, vp, work_dir,
                 {"PerfCounterProperties", "PerfCounter.print", "properties_perfcounter_", ""},
                 redact::AssignmentLines);
}

Result<std::string> EnvironmentProperties(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir) {
  // Read from the proc files, so this collector starts no JDK tool and is not stopped by a JVM
  // that does not answer.
  auto env = platform::EnvironmentOf(ctx.env().system->ProcRoot(), vp.Pid, kEnvironmentLimit);
  // The cause is kept and wrapped with the pid.
  if (!env.ok()) return env.status().Wrap("can't read the environment of process " + vp.StringPid());
  std::string text =
      fmt::format("# Environment of process {} (owner {}) as it was started; secret values are masked\n",
                  vp.StringPid(), vp.Owner.empty() ? "unknown" : vp.Owner);
  for (const std::string& entry : env->entries) {
    // One entry at a time: a secret may span several lines (a key in PEM form).
    text += redact::Assignment(entry);
    text += '\n';
  }
  // The note goes last, after every entry that was read.
  if (env->cut) text += fmt::format("# cut: the environment holds more than {} bytes\n", kEnvironmentLimit);
  return saveToFile(work_dir, "properties_os_env_" + vp.StringPid() + ".txt", text);
}

}  // namespace gleaner::collectors
