#pragma once
// Blocks of freed frame arrays, kept for the next arrays of the same size
// (see frame_array_memory.h). Plain C++, no Python.
#include <cstddef>
#include <mutex>

namespace Veltor {
namespace binding {

// Freed blocks kept for reuse, matched by exact size; at most kSlots blocks
// and kMaxBytes in all. Thread-safe.
class ArrayBlockCache {
  public:
    static constexpr size_t kSlots = 8;
    static constexpr size_t kMaxBytes = size_t{64} << 20;

    ArrayBlockCache() = default;
    ~ArrayBlockCache();  // frees the kept blocks
    ArrayBlockCache(const ArrayBlockCache&) = delete;
    ArrayBlockCache& operator=(const ArrayBlockCache&) = delete;

    void* take(size_t bytes);              // a kept block of this size, else a new one
    void give(void* block, size_t bytes);  // kept when there is room, else freed
    size_t keptBlocks() const;

    static ArrayBlockCache& instance();  // the frame arrays' cache, never destroyed

  private:
    struct Slot {
        void* block = nullptr;
        size_t bytes = 0;
    };
    mutable std::mutex mutex_;
    Slot slots_[kSlots];
    size_t keptBytes_ = 0;
};

}  // namespace binding
}  // namespace Veltor
