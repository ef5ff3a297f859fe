// The collector contract: a collector gathers one kind of information about one runtime and
// writes it into the run's work folder. It takes a context (carrying the run's Options), the
// selected runtime and the work folder; it gives the path written (or a message) or an error.
// Collectors never throw and keep no state; they run one after another on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "base/status.h"
#include "collectors/jvm_state.h"
#include "discovery/vorn_process.h"
#include "fsutil/copy.h"
#include "platform/env.h"

namespace gleaner::collectors {

// Run-wide settings that collectors may consult.
struct Options {
  int64_t LogFilesMaxAge = 7;       // days; 0 or less: no age filter
  int64_t LogFilesTotalSize = 100;  // MiB; 0 or less: no size filter
  std::string SelectedAppName;      // empty: every application
};

// The run context: the way to the operating system, the run's options, the run's stop token, and
// the account of the run's copies out of the runtime home, and what the run learnt about the runtime's JVM
// (both shared by the copies of a context). Only the collectors read the options;
// a context without them (as the profile command passes) makes the copying collectors copy whole
// folders. A stop requested through the token (Ctrl-C) kills the child process a collector runs,
// which then fails with a kInterrupted error, and ends a copy or a digest between two blocks.
// Every copy made through one context (and its copies) draws on one budget, with the limits of
// the settings in force when the context was made (fsutil::CopyLimitsFrom); the run takes what
// each collector left out from it for the manifest. The environment and the options must outlive
// the context.
class Context {
 public:
  explicit Context(const platform::Env& env, const Options* options = nullptr, std::stop_token stop = {})
      : env_(&env),
        options_(options),
        stop_(stop),
        copies_(std::make_shared<fsutil::CopyAccount>(fsutil::CopyLimitsFrom(settings::Current()), stop)) {}
  const platform::Env& env() const { return *env_; }
  const Options* options() const { return options_; }
  const std::stop_token& stop() const { return stop_; }
  JvmState& jvm() const { return *jvm_; }
  fsutil::CopyAccount& copies() const { return *copies_; }

 private:
  const platform::Env* env_;
  const Options* options_;
  std::stop_token stop_;
  std::shared_ptr<JvmState> jvm_ = std::make_shared<JvmState>();
  std::shared_ptr<fsutil::CopyAccount> copies_;
};

using CollectorFn = std::function<Result<std::string>(const Context&, const discovery::VornProcess&,
                                                      const std::string& work_dir)>;

// A collector with its display name (the bare function name, e.g. "TakeThreadDump"), and the
// notice the run gives (a warning record and a note in the bundle's manifest) when it runs; empty:
// none.
struct Collector {
  std::string name;
  CollectorFn run;
  std::string_view notice = {};
};

// "collector {} not supported in {}, {}" with the operating system's name ("linux").
Status ErrCollectionNotSupported(std::string_view collector, std::string_view msg);
// "collector {} skipped. {}"
Status ErrCollectionSkipped(std::string_view collector, std::string_view msg);

}  // namespace gleaner::collectors
