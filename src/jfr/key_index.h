// KeyIndex: a map from the 64-bit keys of a constant pool to the 32-bit positions of their entries,
// with open addressing, so that resolving an event's references costs a multiply and a probe or
// two. A key put again replaces the earlier position. Not synchronised.
#pragma once

#include <cstdint>
#include <vector>

namespace gleaner::jfr {

class KeyIndex {
 public:
  static constexpr uint32_t kMissing = UINT32_MAX;

  // The position put for `key`, or kMissing.
  uint32_t Find(uint64_t key) const {
    if (slots_.empty()) return kMissing;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kMissing) return kMissing;
      if (s.key == key) return s.value;
    }
  }

  // Puts `value` (not kMissing) for `key`.
  void Put(uint64_t key, uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.value == kMissing) {
        s = Slot{key, value};
        ++size_;
        return;
      }
      if (s.key == key) {
        s.value = value;
        return;
      }
    }
  }

  size_t Size() const { return size_; }

  // Makes room for `more` keys beyond those held, so that putting them grows the table once.
  void Reserve(size_t more) {
    while ((size_ + more) * 2 > slots_.size()) grow();
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t value = kMissing;
  };

  size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    size_t capacity = old.empty() ? 16 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    size_ = 0;
    for (const Slot& s : old)
      if (s.value != kMissing) Put(s.key, s.value);
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace gleaner::jfr
