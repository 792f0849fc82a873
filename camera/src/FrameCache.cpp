/*
 * Holds a fixed pool of nodeCount frames, each always on exactly one side: free, being filled by
 * capture, ready for delivery, or held by the application. The capture thread calls waitForSlot,
 * claim, then publish or recycle, and pause between failures; the application calls takeReady and
 * release. Free nodes form a stack and ready nodes a first-in, first-out queue, all guarded by one
 * mutex. readyCond wakes requests and freeCond wakes capture. endStream and retire end every wait;
 * after retire no frame is handed out or reused.
 */
#include "FrameCache.h"

namespace Veltor {

// Every node starts on the free list, so the first claims need no wait; the staging view spans
// twice stagingHeight rows.
FrameCache::FrameCache(FrameType type, const FrameFormat& F, uint8_t* stagingData, size_t stagingSize,
                       uint32_t stagingWidth, uint32_t stagingHeight)
    : format(F),
      staging(std::make_unique<CacheData>(stagingData, stagingWidth, 2 * stagingHeight)),
      stagingBytes(stagingSize) {
    for (uint8_t k = 0; k < nodeCount; ++k) {
        auto node = std::make_unique<LinkNode>();
        if (type == RAW) {
            node->frame = std::make_unique<RawData>(F.width, F.height);
        } else {
            node->frame = std::make_unique<DepthData>(F.width, F.height);
        }
        nodes.push_back(std::move(node));
        pushFreeLocked(nodes.back().get());  // not shared yet
    }
}

// Linear search; a frame from another pool gives null.
LinkNode* FrameCache::find(const VeltorFrameBuffer* frame) const {
    for (const auto& n : nodes) {
        if (n->frame.get() == frame) return n.get();
    }
    return nullptr;
}

// Caller holds mutex; the free list is a stack, so the node released last is claimed first.
void FrameCache::pushFreeLocked(LinkNode* node) {
    node->owner = NodeOwner::Free;
    node->next = freeHead;
    freeHead = node;
    ++freeCount;
}

// Clearing readyTail when the queue empties lets publish restart at readyHead.
LinkNode* FrameCache::popReadyLocked(NodeOwner newOwner) {
    LinkNode* node = readyHead;
    if (node == nullptr) return nullptr;
    readyHead = node->next;
    if (readyHead == nullptr) readyTail = nullptr;
    node->next = nullptr;
    node->owner = newOwner;
    --readyCount;
    return node;
}

LinkNode* FrameCache::takeReady(int16_t timeoutMs, const std::function<bool()>& keepWaiting) {
    std::unique_lock<std::mutex> lock(mutex);
    // A false keepWaiting ends the wait as a timeout would.
    auto done = [&] { return readyCount > 0 || retired || streamEnded || !keepWaiting(); };
    if (timeoutMs != 0 && !done()) {
        ++requestWaiters;
        if (timeoutMs < 0) {
            readyCond.wait(lock, done);
        } else {
            readyCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
        }
        --requestWaiters;
    }
    // A stream that ended still delivers frames already ready; only a retired pool returns null.
    if (retired || readyCount <= 0) return nullptr;
    LinkNode* node = popReadyLocked(NodeOwner::Application);
    ++heldCount;
    return node;
}

FrameCache::Release FrameCache::release(const VeltorFrameBuffer* frame) {
    if (frame == nullptr) return Release::NotHeld;
    std::unique_lock<std::mutex> lock(mutex);
    LinkNode* node = find(frame);
    // Only a frame the application holds may come back: a second release of
    // the same frame would link its node into the free list twice.
    if (node == nullptr || node->owner != NodeOwner::Application) return Release::NotHeld;
    --heldCount;
    // Left off the free list, so a retired pool never reuses it.
    if (retired) {
        node->owner = NodeOwner::Free;  // never handed out again
        return Release::Returned;
    }
    pushFreeLocked(node);
    // Unlocking first lets the woken capture thread take the mutex at once.
    lock.unlock();
    freeCond.notify_all();
    return Release::Done;
}

bool FrameCache::holds(const VeltorFrameBuffer* frame) {
    std::lock_guard<std::mutex> lock(mutex);
    const LinkNode* node = find(frame);
    return node != nullptr && node->owner == NodeOwner::Application;
}

bool FrameCache::waitForSlot() {
    std::unique_lock<std::mutex> lock(mutex);
    // A ready frame counts as a slot because claim may overwrite it.
    auto slot = [&] { return freeCount > 0 || readyCount > 0 || streamEnded; };
    if (!slot()) {
        captureWaiting = true;
        freeCond.wait(lock, slot);
        captureWaiting = false;
    }
    // False once the stream ended, even with a slot free.
    return !streamEnded;
}

// Call after waitForSlot returned true; with nothing free or ready the result is null.
LinkNode* FrameCache::claim() {
    std::lock_guard<std::mutex> lock(mutex);
    LinkNode* node = freeHead;
    if (node != nullptr) {
        freeHead = node->next;
        node->next = nullptr;
        node->owner = NodeOwner::Capture;
        --freeCount;
        return node;
    }
    // Every frame is out: the oldest undelivered one is overwritten.
    return popReadyLocked(NodeOwner::Capture);
}

// Appends at the tail, so takeReady delivers frames in capture order.
void FrameCache::publish(LinkNode* node) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        node->owner = NodeOwner::Ready;
        node->next = nullptr;
        if (readyTail != nullptr) {
            readyTail->next = node;
        } else {
            readyHead = node;
        }
        readyTail = node;
        ++readyCount;
    }
    readyCond.notify_all();
}

// Returns a node capture did not publish; no waiter is woken.
void FrameCache::recycle(LinkNode* node) {
    std::lock_guard<std::mutex> lock(mutex);
    pushFreeLocked(node);
}

// Back-off sleep that endStream cuts short; false means stop capturing.
bool FrameCache::pause(std::chrono::microseconds delay) {
    std::unique_lock<std::mutex> lock(mutex);
    freeCond.wait_for(lock, delay, [&] { return streamEnded; });
    return !streamEnded;
}

void FrameCache::endStream() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        streamEnded = true;
    }
    readyCond.notify_all();
    freeCond.notify_all();
}

// The held count tells the caller whether frames still need this pool alive.
int FrameCache::retire() {
    int held = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        streamEnded = true;
        retired = true;
        held = heldCount;
    }
    readyCond.notify_all();
    freeCond.notify_all();
    return held;
}

int FrameCache::heldByApplication() {
    std::lock_guard<std::mutex> lock(mutex);
    return heldCount;
}

FrameCache::Waits FrameCache::waits() {
    std::lock_guard<std::mutex> lock(mutex);
    Waits w;
    w.requests = requestWaiters;
    w.captureWaiting = captureWaiting;
    return w;
}

}  // namespace Veltor
