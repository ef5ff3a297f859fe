// The environment of a test: the real parts of this machine, which a test replaces one by one
// with fakes (env.system = &fake_proc.system(), env.runner = &fake_runner, ...). The replaced
// parts must outlive the uses of `env`. Not thread-safe to change; reading it is.
#pragma once

#include "platform/env.h"

namespace gleaner::testing {

class TestEnv {
 public:
  TestEnv() : env(real_.env()) {}
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

 private:
  platform::RealEnv real_;  // declared first: `env` points into it

 public:
  platform::Env env;
};

}  // namespace gleaner::testing

namespace gleaner::testing {

// This machine's real parts, shared by the tests of one program that need no fakes.
const platform::Env& RealParts();

}  // namespace gleaner::testing
