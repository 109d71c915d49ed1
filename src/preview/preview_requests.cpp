/*
 * Keeps one process-wide atomic counter that scope objects raise and lower, so overlapping
 * requests count as active until the last one ends.
 */
#include "preview/preview_requests.h"

namespace tallow::preview {

namespace {

std::atomic<int>& requests_in_progress() {
  static std::atomic<int> count{0};
  return count;
}

}  // namespace

PreviewRequestScope::PreviewRequestScope() noexcept { requests_in_progress().fetch_add(1); }
PreviewRequestScope::~PreviewRequestScope() { requests_in_progress().fetch_sub(1); }

bool preview_request_active() noexcept { return requests_in_progress().load() > 0; }

}  // namespace tallow::preview
