// The tab-indented lines of one thread's block in a thread dump, in order, kept in one buffer: a
// stack of forty frames costs two allocations rather than forty-one, and the frame lines that
// follow one another lie side by side, as the stack fingerprint digests them. A plain value; one
// thread uses it at a time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::threaddump {

class StackLines {
 public:
  // Walks the lines in order; a line is a view into the buffer, valid until the next change.
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const StackLines* lines, size_t at) : lines_(lines), at_(at) {}
    std::string_view operator*() const { return (*lines_)[at_]; }
    std::string_view operator[](difference_type n) const { return (*lines_)[at_ + n]; }
    Iterator& operator++() { return ++at_, *this; }
    Iterator operator++(int) { return {lines_, at_++}; }
    Iterator& operator--() { return --at_, *this; }
    Iterator operator--(int) { return {lines_, at_--}; }
    Iterator& operator+=(difference_type n) { return at_ += n, *this; }
    Iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
    friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
    friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

   private:
    const StackLines* lines_ = nullptr;
    size_t at_ = 0;
  };
  using value_type = std::string_view;
  using const_iterator = Iterator;
  using iterator = Iterator;
  using const_reverse_iterator = std::reverse_iterator<Iterator>;

  StackLines() = default;
  StackLines(std::initializer_list<std::string_view> lines);
  // The lines of `lines`, in order (as a stack kept in the report's own form).
  StackLines(const std::vector<std::string>& lines);  // NOLINT(google-explicit-constructor)

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {text_.data() + begin, ends_[i] - begin};
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // Makes room for `lines` more lines of `bytes` bytes in all. When it has to grow, it keeps room
  // for a short line or two more: a block's frames are often followed by one such line ("\t- None"
  // after "Locked ownable synchronizers:"), which then does not move the stack.
  void reserve(size_t lines, size_t bytes) {
    if (ends_.size() + lines > ends_.capacity()) ends_.reserve(ends_.size() + lines + kSpareLines);
    if (text_.size() + bytes > text_.capacity()) text_.reserve(text_.size() + bytes + kSpareBytes);
  }
  void push_back(std::string_view line) {
    text_.append(line);
    ends_.push_back(text_.size());
  }
  void clear() {
    text_.clear();
    ends_.clear();
  }

  // Every line joined with nothing between them; line i starts where line i-1 ends.
  std::string_view Text() const { return text_; }
  // The lines joined with `separator` between them.
  std::string Join(std::string_view separator) const;
  // The lines as strings of their own.
  std::vector<std::string> ToStrings() const;

  // The same lines, in the same order.
  bool operator==(const StackLines&) const = default;

 private:
  static constexpr size_t kSpareLines = 2;
  static constexpr size_t kSpareBytes = 32;

  std::string text_;
  std::vector<size_t> ends_;  // where each line ends in text_
};

}  // namespace gleaner::threaddump
