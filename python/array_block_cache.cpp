/*
 * Keeps up to kSlots freed blocks for reuse, matched by exact byte size. take returns a kept block
 * of that size, or a new malloc block when none matches. give puts a block into a free slot while
 * the total kept stays within kMaxBytes, and frees it otherwise. One mutex guards both the slots
 * and the byte count.
 */
#include "array_block_cache.h"

#include <cstdlib>

namespace Veltor {
namespace binding {

ArrayBlockCache::~ArrayBlockCache() {
    for (Slot& s : slots_) std::free(s.block);
}

void* ArrayBlockCache::take(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& s : slots_) {
            if (s.block != nullptr && s.bytes == bytes) {
                void* block = s.block;
                s = Slot{};
                keptBytes_ -= bytes;
                return block;
            }
        }
    }
    // A zero-byte request still gets a one-byte block, so the result is null only when malloc
    // fails.
    return std::malloc(bytes != 0 ? bytes : 1);
}

void ArrayBlockCache::give(void* block, size_t bytes) {
    if (block == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keptBytes_ + bytes <= kMaxBytes) {
            for (Slot& s : slots_) {
                if (s.block == nullptr) {
                    s = Slot{block, bytes};
                    keptBytes_ += bytes;
                    return;
                }
            }
        }
    }
    std::free(block);
}

size_t ArrayBlockCache::keptBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Slot& s : slots_) n += s.block != nullptr ? 1 : 0;
    return n;
}

ArrayBlockCache& ArrayBlockCache::instance() {
    static ArrayBlockCache* cache = new ArrayBlockCache();  // arrays may outlive static destruction
    return *cache;
}

}  // namespace binding
}  // namespace Veltor
