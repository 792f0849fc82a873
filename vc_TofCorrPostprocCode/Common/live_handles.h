// The handles a library has handed out and not yet released. A pointer that
// is not in the set (a released handle, a copy of one, another library's
// handle) is refused before anything is read through it.
#ifndef ORYN_COMMON_LIVE_HANDLES_H
#define ORYN_COMMON_LIVE_HANDLES_H

#include <mutex>
#include <unordered_set>

namespace NAMESPACE_COMMON {

class LiveHandles {
  public:
    void Add(const void *p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handles.insert(p);
    }
    void Remove(const void *p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handles.erase(p);
    }
    bool Contains(const void *p) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handles.count(p) != 0;
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_set<const void *> m_handles;
};

}  // namespace NAMESPACE_COMMON

#endif
