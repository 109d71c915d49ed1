/*
 * Turns a caught exception into text, a JSON event and a line on the standard error stream.
 * report_current_exception reads the exception in flight and hands its message to report_panic,
 * which builds the payload for the sink in the slot and then calls the previous hook. Failures
 * along the way are swallowed, because this code runs while another failure is already being
 * handled.
 */
#include "app/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "base/error.h"
#include "base/stderr_line.h"
#include "json/codec.h"

namespace tallow::app {

void serialize_panic_report(const PanicReport& report, std::string& out) {
  out += "{\"message\":";
  json::encode(report.message, out);
  out += ",\"location\":";
  json::encode(report.location, out);
  out += ",\"backtrace\":";
  json::encode(report.backtrace, out);
  out += '}';
}

std::string panic_message(std::exception_ptr error) {
  // A null pointer must be caught here, since rethrowing one is undefined behaviour.
  if (!error) return std::string(kNonTextPanicMessage);
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string(kNonTextPanicMessage);
  } catch (...) {
    return std::string(kNonTextPanicMessage);
  }
}

std::string format_location(const base::SourceLocation& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

namespace {

bool backtraces_enabled() {
  const char* value = std::getenv("TALLOWMERE_BACKTRACE");
  // An unset variable, an empty one and exactly "0" mean off; "00" or "false" still turn
  // backtraces on.
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// "binary(mangled+0x1f) [0x...]" -> "binary(demangled+0x1f) [0x...]".
std::string demangle_frame(const char* frame) {
  std::string text(frame);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  // Frames without a symbol name stay as they are: in "app(+0x1f) [0x40]" the parenthesis is at 3
  // and the plus at 4, so nothing lies between them.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  // A plain C name such as main does not demangle, and its frame is kept as it was.
  if (status != 0 || !name) return text;
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

}  // namespace

std::optional<std::string> capture_backtrace() {
  if (!backtraces_enabled()) return std::nullopt;
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  // backtrace_symbols allocates one block for the array and its strings, so freeing the array
  // frees both. If it fails, the loop prints raw addresses instead.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += fmt::format("{:>4}: ", i);
    text += symbols ? demangle_frame(symbols.get()[i]) : fmt::format("{}", frames[i]);
    text += '\n';
  }
  if (text.empty()) return std::nullopt;
  return text;
}

void write_panic_to_stderr(const PanicInfo& info) {
  // The preset text stays when the thread's name cannot be read; 16 bytes hold the longest Linux
  // thread name and its terminator.
  char name[16] = "<unnamed>";
  pthread_getname_np(pthread_self(), name, sizeof name);
  const std::string line = fmt::format("thread '{}' panicked at {}:\n{}\n", name,
                                       format_location(info.location), info.message);
  base::write_stderr_line(line);
}

PanicHook::PanicHook(const EventSlot& slot, PreviousHook previous)
    : slot_(slot),
      previous_(previous ? std::move(previous) : PreviousHook(&write_panic_to_stderr)) {}

void PanicHook::report_panic(const PanicInfo& info) const noexcept {
  try {
    if (EventSink* sink = slot_.get()) {
      PanicReport report{info.message, format_location(info.location), capture_backtrace()};
      std::string payload;
      serialize_panic_report(report, payload);
      sink->emit(kPanicEvent, std::move(payload));
    }
  } catch (...) {
    // A report that cannot be sent is dropped; the previous hook still runs.
  }
  try {
    previous_(info);
  } catch (...) {}
}

std::string PanicHook::report_current_exception(base::SourceLocation caught_at) const noexcept {
  try {
    // std::current_exception() is null outside a catch block, and the message would then be
    // kNonTextPanicMessage.
    PanicInfo info{panic_message(std::current_exception()), caught_at};
    report_panic(info);
    return std::move(info.message);
  } catch (...) {
    return std::string(kNonTextPanicMessage);
  }
}

}  // namespace tallow::app
