#pragma once
// The preview requests in progress, counted process-wide: a folder prefetch gives way while any
// is running.
#include <atomic>

namespace tallow::preview {

// Counts one preview request from construction to destruction, whichever way the request ends.
class PreviewRequestScope {
 public:
  PreviewRequestScope() noexcept;
  ~PreviewRequestScope();
  PreviewRequestScope(const PreviewRequestScope&) = delete;
  PreviewRequestScope& operator=(const PreviewRequestScope&) = delete;
};

// Whether a preview request is in progress; read without any lock.
bool preview_request_active() noexcept;

}  // namespace tallow::preview
