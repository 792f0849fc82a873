#pragma once
// Memory of the NumPy arrays that frame images are copied into.
//
// Every frame hands Python new arrays of the same few sizes (three float
// images of a depth frame, one raw image). Allocated afresh, each of them
// maps, faults in and zeroes new pages (about 430 page faults and 3.7 MB of
// zeroing per 640 x 480 depth frame) only to be overwritten by the copy. The
// arrays are therefore made through a NumPy memory handler that keeps the
// blocks of a few freed frame arrays and gives them to the next arrays of the
// same size. Each array still owns its block (OWNDATA) until it is collected;
// a block is never handed out while an array uses it.
//
// The handler needs NumPy 1.22 or later; with an older NumPy, or when the
// handler cannot be installed, arrays are made the ordinary way.
#include <pybind11/pybind11.h>

namespace Veltor {
namespace binding {

// While alive, arrays made on this thread take their memory from the cache
// (when the handler is available); the previous handler is restored after.
class FrameArrayMemory {
  public:
    FrameArrayMemory();
    ~FrameArrayMemory();
    FrameArrayMemory(const FrameArrayMemory&) = delete;
    FrameArrayMemory& operator=(const FrameArrayMemory&) = delete;

    // Whether NumPy takes the frame arrays' memory from the cache.
    static bool available();

  private:
    PyObject* previous_ = nullptr;
};

}  // namespace binding
}  // namespace Veltor
