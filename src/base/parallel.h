#pragma once
// Many independent pieces of work spread over a few threads, for file work that spends its time
// waiting on the kernel rather than computing.
#include <cstddef>
#include <functional>

namespace tallow::base {

// Runs `work(i)` once for every i in [0, count), on the calling thread and up to `threads` - 1
// more (fewer when there is little work), each taking the next index in turn, and returns when all
// are done. The first exception a call throws stops every thread from taking further indices and
// is rethrown here once they have all finished. A thread that cannot be started leaves its share
// to the others.
void run_in_parallel(std::size_t count, std::size_t threads,
                     const std::function<void(std::size_t)>& work);

}  // namespace tallow::base
