/*
 * Holds what a collection run has learnt about its JVM behind one mutex, and reads the command
 * list out of `jcmd <pid> help` output.
 */
#include "collectors/jvm_state.h"

#include "base/strings.h"

namespace gleaner::collectors {

Status JvmState::Unresponsive() const {
  std::lock_guard lock(mu_);
  return unresponsive_;
}

void JvmState::MarkUnresponsive(const Status& reason) {
  std::lock_guard lock(mu_);
  // Later reasons are dropped, so the message keeps naming the first collector that failed.
  if (unresponsive_.ok()) unresponsive_ = reason;
}

void JvmState::SetCommands(std::set<std::string> commands) {
  std::lock_guard lock(mu_);
  commands_ = std::move(commands);
}

bool JvmState::Offers(std::string_view command) const {
  std::lock_guard lock(mu_);
  // No stored list means unknown, so every command is offered.
  return !commands_ || commands_->count(std::string(command)) > 0;
}

std::set<std::string> ParseJcmdHelp(std::string_view help) {
  std::set<std::string> commands;
  bool listing = false;
  for (std::string_view line : strings::Lines(help)) {
    std::string_view trimmed = strings::TrimSpace(line);
    if (!listing) {
      listing = trimmed == "The following commands are available:";
      continue;
    }
    // The list ends at the first empty line after the header; a help text with no header yields an
    // empty set.
    if (trimmed.empty()) break;
    commands.emplace(trimmed);
  }
  return commands;
}

}  // namespace gleaner::collectors
