// The block cache behind the frame arrays: a freed block serves the next
// array of its size only, is never handed out twice, and the cache keeps at
// most its slot count and byte limit.
#include "array_block_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

using Veltor::binding::ArrayBlockCache;

constexpr size_t kFrameBytes = 640 * 480 * 4;

TEST(ArrayBlockCache, FreedBlockServesTheNextOfItsSizeOnlyAndOnce) {
    ArrayBlockCache cache;
    void* a = cache.take(kFrameBytes);
    ASSERT_NE(a, nullptr);
    cache.give(a, kFrameBytes);
    EXPECT_EQ(cache.keptBlocks(), 1u);

    void* other = cache.take(kFrameBytes / 2);  // another size: a new block
    EXPECT_NE(other, a);
    EXPECT_EQ(cache.keptBlocks(), 1u);

    void* b = cache.take(kFrameBytes);
    EXPECT_EQ(b, a);
    void* c = cache.take(kFrameBytes);  // nothing kept any more: a new block
    EXPECT_NE(c, a);
    EXPECT_EQ(cache.keptBlocks(), 0u);
    for (void* p : {b, c}) cache.give(p, kFrameBytes);
    cache.give(other, kFrameBytes / 2);
    EXPECT_EQ(cache.keptBlocks(), 3u);
}

TEST(ArrayBlockCache, KeepsAtMostItsSlotsAndBytes) {
    struct Case {
        size_t blocks;
        size_t bytes;
        size_t kept;
    };
    const Case cases[] = {
        {ArrayBlockCache::kSlots + 3, 4096, ArrayBlockCache::kSlots},
        {3, ArrayBlockCache::kMaxBytes / 2, 2},
        {1, ArrayBlockCache::kMaxBytes + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ArrayBlockCache cache;
        std::vector<void*> held;
        for (size_t i = 0; i < c.blocks; ++i) held.push_back(cache.take(c.bytes));
        for (void* p : held) cache.give(p, c.bytes);
        EXPECT_EQ(cache.keptBlocks(), c.kept);
        std::set<void*> again;  // the kept ones come back, each once
        for (size_t i = 0; i < c.kept; ++i) again.insert(cache.take(c.bytes));
        EXPECT_EQ(again.size(), c.kept);
        EXPECT_EQ(cache.keptBlocks(), 0u);
        for (void* p : again) cache.give(p, c.bytes);
    }
}

// Threads taking and giving blocks of one size never hold the same block:
// each fills its block with its own byte and finds it unchanged.
TEST(ArrayBlockCache, ThreadsNeverShareABlock) {
    ArrayBlockCache cache;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<int>> faults;
    for (int t = 0; t < 3; ++t) {
        faults.push_back(std::async(std::launch::async, [&cache, start, t] {
            start.wait();
            int bad = 0;
            const auto mark = static_cast<uint8_t>(0x40 + t);
            for (int i = 0; i < 300; ++i) {
                auto* p = static_cast<uint8_t*>(cache.take(4096));
                std::memset(p, mark, 4096);
                std::this_thread::yield();
                for (size_t k = 0; k < 4096; k += 511) bad += p[k] != mark ? 1 : 0;
                cache.give(p, 4096);
            }
            return bad;
        }));
    }
    go.set_value();
    for (auto& f : faults) EXPECT_EQ(f.get(), 0);
}

}  // namespace
