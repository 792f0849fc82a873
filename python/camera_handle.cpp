/*
 * Tracks whether each frame handed to Python may still be read, and routes its release through the
 * camera. CameraHandle owns the camera and a PoolState that it shares with every FrameRecord it
 * creates in requestFrame. Release, state checks and both destructors take that PoolState mutex,
 * so a record's state cannot change between a check and a read of frame memory. A record's state
 * is derived in a fixed order: camera gone first, then the record's own flags, then the camera's
 * frameHold answer.
 */
#include "camera_handle.h"

#include <utility>

namespace Veltor {
namespace binding {

FrameRecord::FrameRecord(std::shared_ptr<PoolState> pool, VeltorFrameBuffer* frame, const FrameShape& shape)
    : pool_(std::move(pool)), frame_(frame), shape_(shape) {}

FrameRecord::~FrameRecord() {
    // The lock and stateLocked's alive check come first, so the camera is called here only while
    // it still exists.
    std::lock_guard<std::mutex> lock(pool_->mutex);
    // Released and CameraGone records have nothing to give back, and handedBack_ means
    // releaseFrame already returned this stale frame.
    if (stateLocked() == State::Stale && !handedBack_) {
        pool_->camera->releaseFrame(frame_);  // -1: stale, taken back all the same
    }
}

FrameRecord::State FrameRecord::state() {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    return stateLocked();
}

FrameRecord::State FrameRecord::stateLocked() const {
    // This check must come first: after the handle's destructor the camera pointer is null and
    // must not be called.
    if (!pool_->alive) {
        return State::CameraGone;
    }
    if (released_) {
        return State::Released;
    }
    // A stale frame already given back answers Stale here without asking the camera again.
    if (handedBack_) {
        return State::Stale;
    }
    switch (pool_->camera->frameHold(frame_)) {
    case VeltorTOFCamera::FrameHold::Current:
        return State::Valid;
    case VeltorTOFCamera::FrameHold::Replaced:
        return State::Stale;
    case VeltorTOFCamera::FrameHold::None:
        break;
    }
    return State::Released;  // handed back past this record
}

const char* describe(FrameRecord::State state) {
    switch (state) {
    case FrameRecord::State::Valid:
        return "frame is valid";
    case FrameRecord::State::Released:
        return "frame was released with releaseFrame and may no longer be used";
    case FrameRecord::State::Stale:
        return "frame belongs to a frame pool replaced by a later start and may no longer be used";
    case FrameRecord::State::CameraGone:
        return "frame belongs to a camera that was destroyed and may no longer be used";
    }
    return "frame may no longer be used";
}

CameraHandle::CameraHandle() : CameraHandle(std::make_unique<VeltorTOFCamera>()) {}

CameraHandle::CameraHandle(std::unique_ptr<VeltorTOFCamera> camera)
    : camera_(std::move(camera)), pool_(std::make_shared<PoolState>()) {
    // The records reach the camera through this shared pointer, not through the handle, so they
    // can outlive the handle.
    pool_->camera = camera_.get();
}

CameraHandle::~CameraHandle() {
    {
        // A reader holding the lock either finishes its read first or sees CameraGone afterwards,
        // before the camera is destroyed.
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->alive = false;
        pool_->camera = nullptr;
    }
    // The camera is reset outside the lock, so a record touching the pool is not blocked while the
    // capture thread is joined.
    camera_.reset();
}

int CameraHandle::start(FrameType type) { return camera_->start(type); }

int CameraHandle::stop() { return camera_->stop(); }

int CameraHandle::close() { return camera_->close(); }

std::shared_ptr<FrameRecord> CameraHandle::requestFrame(int16_t timeoutMs) {
    VeltorFrameBuffer* frame = camera_->requestFrame(timeoutMs);
    if (frame == nullptr) {
        return nullptr;
    }
    // The frame is held by the application now: the capture thread does not
    // touch it, and a start keeps it alive, while its shape is read.
    FrameShape shape;
    // A frame whose DEPTH format reads with status 0 becomes DepthData; any other becomes RawData
    // and only its RAW format is read.
    shape.depth = frame->getFormat(DEPTH, shape.depthFormat) == 0;
    if (shape.depth) {
        frame->getFormat(AMPLITUDE, shape.amplitude);
        frame->getFormat(CONFIDENCE, shape.confidence);
    } else {
        frame->getFormat(RAW, shape.raw);
    }
    return std::make_shared<FrameRecord>(pool_, frame, shape);
}

int CameraHandle::releaseFrame(FrameRecord* record) {
    // Comparing pools rejects a record of another handle even when its frame pointer matches one
    // of this camera's frames.
    if (record == nullptr || record->pool_ != pool_) {
        return VeltorUnkownError;
    }
    std::lock_guard<std::mutex> lock(pool_->mutex);
    const FrameRecord::State state = record->stateLocked();
    // Only Valid records, or Stale ones not yet given back, reach the camera; a second release of
    // the same stale record returns the error.
    if (state != FrameRecord::State::Valid && !(state == FrameRecord::State::Stale && !record->handedBack_)) {
        return VeltorUnkownError;
    }
    // The current pool's frame: 0. A stale frame: -1, and the camera takes it
    // back all the same, so its replaced pool can go.
    const int rc = camera_->releaseFrame(record->frame_);
    (rc == 0 ? record->released_ : record->handedBack_) = true;
    return rc;
}

}  // namespace binding
}  // namespace Veltor
