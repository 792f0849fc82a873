/*
 * Installs, for the lifetime of a FrameArrayMemory object, a NumPy memory handler whose malloc and
 * free go through ArrayBlockCache. handler() finds NumPy's C interface table once, through the
 * _ARRAY_API capsule, and checks its feature version. It then wraps the static handler record in a
 * "mem_handler" capsule. The constructor swaps that capsule in and keeps the handler it replaced,
 * and the destructor swaps that handler back. If any lookup step fails, set stays null, both do
 * nothing, and arrays use NumPy's own handler.
 */
#include "frame_array_memory.h"

#include <cstdint>
#include <cstdlib>

#include "array_block_cache.h"

namespace py = pybind11;

namespace Veltor {
namespace binding {

namespace {

// NumPy's memory handler record (version 1), as its C interface declares it.
struct NpyAllocator {
    void* ctx;
    void* (*malloc)(void* ctx, size_t size);
    void* (*calloc)(void* ctx, size_t nelem, size_t elsize);
    void* (*realloc)(void* ctx, void* ptr, size_t newSize);
    void (*free)(void* ctx, void* ptr, size_t size);
};
struct NpyHandler {
    char name[127];
    uint8_t version;
    NpyAllocator allocator;
};

void* cacheMalloc(void*, size_t size) { return ArrayBlockCache::instance().take(size); }
// Only malloc and free use the cache; calloc and realloc go to the C library, with a zero count or
// size raised to 1.
void* cacheCalloc(void*, size_t nelem, size_t elsize) { return std::calloc(nelem != 0 ? nelem : 1, elsize); }
void* cacheRealloc(void*, void* ptr, size_t newSize) { return std::realloc(ptr, newSize != 0 ? newSize : 1); }
// The block goes to the cache together with its size, where a later take of that size may receive
// it.
void cacheFree(void*, void* ptr, size_t size) { ArrayBlockCache::instance().give(ptr, size); }

// No ctx is needed, since none of the four functions reads it.
NpyHandler handlerRecord = {"veltor_frame_arrays", 1, {nullptr, cacheMalloc, cacheCalloc, cacheRealloc, cacheFree}};

using SetHandlerFn = PyObject* (*)(PyObject*);
using FeatureVersionFn = unsigned (*)();

// Slots of NumPy's C interface table (stable across versions).
constexpr int kFeatureVersionSlot = 211;
constexpr int kSetHandlerSlot = 304;
constexpr unsigned kHandlerFeatureVersion = 0x0f;  // NumPy 1.22

struct Handler {
    SetHandlerFn set = nullptr;
    PyObject* capsule = nullptr;  // kept for the life of the process
};

void** numpyApiTable() {
    // The newer module path is tried first, then the older one.
    for (const char* name : {"numpy._core.multiarray", "numpy.core.multiarray"}) {
        try {
            py::object api = py::module_::import(name).attr("_ARRAY_API");
            void* table = PyCapsule_GetPointer(api.ptr(), nullptr);
            if (table != nullptr) return static_cast<void**>(table);
            // A failed capsule lookup sets a Python error; it is cleared so that the next name is
            // tried with no exception pending.
            PyErr_Clear();
        } catch (const py::error_already_set&) {
        }
    }
    return nullptr;
}

// Looked up once, with the interpreter lock held.
const Handler& handler() {
    static const Handler h = [] {
        Handler r;
        void** table = numpyApiTable();
        if (table == nullptr) return r;
        const auto version = reinterpret_cast<FeatureVersionFn>(table[kFeatureVersionSlot]);
        if (version == nullptr || version() < kHandlerFeatureVersion) return r;
        // The capsule has no destructor and points at the static record, so the pointer it holds
        // stays valid for the process.
        r.capsule = PyCapsule_New(&handlerRecord, "mem_handler", nullptr);
        if (r.capsule == nullptr) {
            PyErr_Clear();
            return r;
        }
        r.set = reinterpret_cast<SetHandlerFn>(table[kSetHandlerSlot]);
        return r;
    }();
    return h;
}

}  // namespace

bool FrameArrayMemory::available() { return handler().set != nullptr; }

FrameArrayMemory::FrameArrayMemory() {
    const Handler& h = handler();
    if (h.set == nullptr) return;
    previous_ = h.set(h.capsule);  // new reference to the handler in force
    // On failure previous_ stays null, so the destructor restores nothing.
    if (previous_ == nullptr) PyErr_Clear();
}

FrameArrayMemory::~FrameArrayMemory() {
    if (previous_ == nullptr) return;
    // Swapping back returns our capsule as a new reference, which is dropped, along with the
    // reference to previous_ taken in the constructor.
    PyObject* ours = handler().set(previous_);
    if (ours == nullptr) PyErr_Clear();
    Py_XDECREF(ours);
    Py_DECREF(previous_);
}

}  // namespace binding
}  // namespace Veltor
