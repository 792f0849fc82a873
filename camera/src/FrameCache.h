#pragma once
// Frame pool and ready queue of one camera (private to the camera).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "VeltorFrame.h"
#include "VeltorTypes.h"

namespace Veltor {

// Three frames threaded through a LIFO free list and a FIFO ready queue; a
// node in neither is held by the capture thread or by the application
// (LinkNode::owner says which). One mutex guards the lists, the counts and
// the stream state; "ready" wakes requesters, "free" wakes the capture
// thread when a slot comes back or the stream ends.
//
// The capture thread claims a node only once it has a captured frame to keep
// (a free one, else the oldest undelivered one), so a ready frame stays
// available to the application while the sensor blocks.
//
// A pool replaced by a later start is retired: it hands out nothing more,
// and the camera keeps it alive until every frame the application still
// holds has come back, so a stale frame pointer never aliases a frame of the
// new pool.
class FrameCache {
  public:
    static constexpr uint8_t kNodeCount = 3;

    // Pool of kNodeCount frames of geometry F for RAW or DEPTH output, and the
    // view of the staging buffer (stagingWidth x 2 * stagingHeight).
    FrameCache(FrameType type, const FrameFormat& F, uint8_t* staging, size_t stagingBytes, uint32_t stagingWidth,
               uint32_t stagingHeight);

    // ---- application side ----

    // Oldest ready frame, now held by the application. Waits while nothing is
    // ready and keepWaiting() (called under the lock) is true: a negative
    // timeout without limit, 0 not at all. Null on time-out, after the stream
    // ended with nothing ready, and for a retired pool.
    LinkNode* takeReady(int16_t timeoutMs, const std::function<bool()>& keepWaiting);

    enum class Release {
        Done,      // was held by the application, back in the free list
        Returned,  // was held, but the pool is retired: nothing reuses it
        NotHeld,   // not one of this pool's frames held by the application
    };
    Release release(const VeltorFrameBuffer* frame);
    // Whether the application holds frame (from this pool).
    bool holds(const VeltorFrameBuffer* frame);

    // ---- capture thread ----

    // Waits while the application holds every frame. False once the stream
    // ended.
    bool waitForSlot();
    // A free node, else the oldest undelivered one; null when the application
    // took them all meanwhile.
    LinkNode* claim();
    // A filled node joins the ready queue; waiting requesters are woken.
    void publish(LinkNode* node);
    // A node whose filling failed goes back to the free list.
    void recycle(LinkNode* node);
    // Sleeps for delay unless the stream ends first. False once it ended.
    bool pause(std::chrono::microseconds delay);

    // ---- camera ----

    // Marks the stream on this pool as over and wakes every waiter; a pool
    // never streams again once its stream stopped or it was replaced.
    void endStream();
    // Ends the stream for good and refuses further hand-outs; returns how many
    // frames the application still holds.
    int retire();
    int heldByApplication();

    struct Waits {
        int requests = 0;             // requestFrame calls waiting for a ready frame
        bool captureWaiting = false;  // capture thread paused: every frame held
    };
    Waits waits();

    FrameFormat format;
    std::unique_ptr<CacheData> staging;
    size_t stagingBytes;
    uint8_t nodeCount = kNodeCount;
    int32_t maxReady = kNodeCount;

  private:
    LinkNode* find(const VeltorFrameBuffer* frame) const;
    void pushFreeLocked(LinkNode* node);
    LinkNode* popReadyLocked(NodeOwner newOwner);

    std::mutex mutex;
    std::condition_variable readyCond;  // a frame became ready, or the stream ended
    std::condition_variable freeCond;   // a frame came back, or the stream ended
    LinkNode* freeHead = nullptr;
    LinkNode* readyHead = nullptr;
    LinkNode* readyTail = nullptr;
    std::vector<std::unique_ptr<LinkNode>> nodes;
    int32_t readyCount = 0;
    int32_t freeCount = 0;
    int32_t heldCount = 0;  // held by the application
    int32_t requestWaiters = 0;
    bool captureWaiting = false;
    bool streamEnded = false;
    bool retired = false;
};

}  // namespace Veltor
