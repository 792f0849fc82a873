#include "VeltorLiveStreams.h"

#include <map>
#include <mutex>

namespace Veltor {

namespace {

struct Registry {
    std::recursive_mutex mutex;  // a stop function may unregister its owner
    std::map<const void*, std::function<void()>> entries;
};

Registry& registry() {
    // Never destroyed: the exit hook that walks it may run after static
    // destructors of other translation units.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

void registerLiveStream(const void* owner, std::function<void()> stop) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.entries[owner] = std::move(stop);
}

void unregisterLiveStream(const void* owner) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.entries.erase(owner);
}

void stopAllLiveStreams() {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // Copy first: a stop function may unregister entries.
    const auto entries = r.entries;
    for (const auto& e : entries) {
        if (e.second) e.second();
    }
}

}  // namespace Veltor
