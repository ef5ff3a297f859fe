// Status and Result<T>: errors as values. A Status is ok or carries a kind and a text; wrapping
// prefixes context as "context: cause". Result<T> holds a value or a failed Status.
// Plain values; not synchronised (copy them between threads).
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace gleaner {

class [[nodiscard]] Status {
 public:
  // Kinds that callers test for; most failures are kError.
  enum class Kind {
    kOk,
    kError,
    kNotSupported,  // a collector that has no implementation here
    kSkipped,       // a collector whose input the runtime does not offer
    kInterrupted,   // the user pressed Ctrl-C
    kNotFound,      // a file or entry that does not exist
    kTimeout,
    kTooLarge,  // an input beyond the size the tool accepts, left unread
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string msg) { return Status(Kind::kError, std::move(msg)); }
  static Status Make(Kind kind, std::string msg) { return Status(kind, std::move(msg)); }
  template <typename... Args>
  static Status Errorf(fmt::format_string<Args...> f, Args&&... args) {
    return Status(Kind::kError, fmt::format(f, std::forward<Args>(args)...));
  }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  bool Is(Kind k) const { return kind_ == k; }
  const std::string& message() const { return message_; }

  // Returns "context: message" keeping the kind; an ok status stays ok.
  Status Wrap(std::string_view context) const {
    if (ok()) return *this;
    return Status(kind_, fmt::format("{}: {}", context, message_));
  }

 private:
  Status(Kind kind, std::string msg) : kind_(kind), message_(std::move(msg)) {}
  Kind kind_ = Kind::kOk;
  std::string message_;
};

// A value or an error. Construct from a T for success or from a failed Status.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}         // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    if (status_.ok()) status_ = Status::Error("Result built from an ok status without a value");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace gleaner
