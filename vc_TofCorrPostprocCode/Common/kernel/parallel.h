// Row-band parallel loop of the kernels. The rows of an image are cut into
// one contiguous band per thread and each band is handed to the body on an
// OpenMP team. Bodies compute every output pixel from the inputs alone, so
// results do not depend on the number of threads.
#ifndef ORYN_KERNEL_PARALLEL_H
#define ORYN_KERNEL_PARALLEL_H

#include <cstddef>
#include <type_traits>

namespace OrynKernel {

/// Half the processor count, at least 1: the team size of the numeric
/// libraries' pixel loops.
int defaultThreadCount();

/// The team size a loop asking for `requested` threads (0: the default)
/// gets: the ScopedThreadCount override when one lives, else requested,
/// else defaultThreadCount().
int resolveThreadCount(int requested);

/// Forces every row-band loop to use n threads while it lives; for tests and
/// benchmarks. Not for concurrent use with running kernels.
class ScopedThreadCount {
  public:
    explicit ScopedThreadCount(int n);
    ~ScopedThreadCount();
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

  private:
    int previous_;
};

namespace detail {
using BandFn = void (*)(void* context, size_t y0, size_t y1);
void runRowBands(size_t height, int threads, BandFn fn, void* context);
}  // namespace detail

/// Calls body(y0, y1) for contiguous bands [y0, y1) covering rows
/// 0..height-1, one band per thread (bands never empty; fewer threads when
/// there are fewer rows). threads = 0 takes defaultThreadCount(); a caller
/// whose stage has its own team size passes it. With one thread the body
/// runs on the caller's thread and no OpenMP team is started. Allocates
/// nothing.
template <typename Body>
void forRowBands(size_t height, Body&& body, int threads = 0) {
    using B = std::remove_reference_t<Body>;
    detail::runRowBands(
        height, resolveThreadCount(threads),
        [](void* context, size_t y0, size_t y1) { (*static_cast<B*>(context))(y0, y1); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace OrynKernel

#endif  // ORYN_KERNEL_PARALLEL_H
