#pragma once
// Holder of the C++ object behind a Python VeltorCamera. Destroying a
// streaming camera stops and joins its capture thread; the deleter lets
// other Python threads run meanwhile. Shared with the test-only extension,
// which hands out VeltorCamera objects of its own.
#include <pybind11/pybind11.h>

#include <memory>

#include "camera_handle.h"

namespace Veltor {
namespace binding {

struct DeleteWithoutGil {
    void operator()(CameraHandle* handle) const {
        if (PyGILState_Check()) {
            pybind11::gil_scoped_release nogil;
            delete handle;
        } else {
            delete handle;
        }
    }
};

using CameraHandleHolder = std::unique_ptr<CameraHandle, DeleteWithoutGil>;

}  // namespace binding
}  // namespace Veltor
