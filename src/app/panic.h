#pragma once
// Panic reports. A panic is any exception other than tallow::Error that escapes a command body or
// a thread entry. The site that catches it reports it: the event "tm-rust-panic" with a
// PanicReport goes to the interface (once the application handle slot is set), then the previous
// hook runs, by default writing the message to the standard error stream. The process goes on.
//
// Location and backtrace: C++ keeps no record of where an exception was thrown, so the location is
// the catching site (the command wrapper, the pool worker, the thread entry) and the backtrace,
// when enabled, is the stack at that site. Backtraces are enabled by the environment variable
// TALLOWMERE_BACKTRACE set to anything but "0".
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/events.h"
#include "base/source_location.h"

namespace tallow::app {

inline constexpr std::string_view kPanicEvent = "tm-rust-panic";
// The message of an exception that carries no text.
inline constexpr std::string_view kNonTextPanicMessage = "exception without a text message";

struct PanicReport {
  std::string message;
  std::optional<std::string> location;
  std::optional<std::string> backtrace;
};

// {"message":…,"location":…,"backtrace":…}, compact, keys in this order, none as null.
void serialize_panic_report(const PanicReport& report, std::string& out);

struct PanicInfo {
  std::string message;
  base::SourceLocation location;
};

// The text an exception carries: what() of a std::exception, a thrown std::string or C string;
// kNonTextPanicMessage for anything else.
std::string panic_message(std::exception_ptr error);

// "{file}:{line}:{column}".
std::string format_location(const base::SourceLocation& where);

// The stack of the calling thread as text, one frame a line, when the environment enables
// backtraces; nullopt otherwise.
std::optional<std::string> capture_backtrace();

// The default previous hook: "thread '{name}' panicked at {location}:\n{message}\n" on stderr.
void write_panic_to_stderr(const PanicInfo& info);

class PanicHook {
 public:
  using PreviousHook = std::function<void(const PanicInfo&)>;

  // `slot` is the application handle slot; an empty `previous` means write_panic_to_stderr.
  explicit PanicHook(const EventSlot& slot, PreviousHook previous = {});

  // Sends the report (nothing while the slot is empty; a failure to send is ignored), then calls
  // the previous hook. Never throws.
  void report_panic(const PanicInfo& info) const noexcept;

  // For use inside a catch block: reports the exception being handled as caught at `caught_at`
  // and answers its message.
  std::string report_current_exception(
      base::SourceLocation caught_at = base::SourceLocation::current()) const noexcept;

 private:
  const EventSlot& slot_;
  PreviousHook previous_;
};

}  // namespace tallow::app
