#pragma once
// Helpers for the tests of record field tables: decode a JSON text by either path and get the
// outcome as text, and check that a record comes back unchanged from its own written form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/reader.h"

namespace tallow::testing {

// "ok", or the error text of decoding `text` parsed into a value tree first (the IPC path).
template <class T>
std::string value_outcome(std::string_view text) {
  const json::Value v = json::parse(text);
  try {
    (void)json::from_value<T>(v);
    return "ok";
  } catch (const json::DecodeError& e) {
    return e.what();
  }
}

// "ok", or the error text of decoding `text` straight from the text (stored JSON, tool output).
template <class T>
std::string text_outcome(std::string_view text) {
  try {
    (void)json::from_text<T>(text);
    return "ok";
  } catch (const json::DecodeError& e) {
    return e.what();
  }
}

// One row of a decoding table. `value_error` empty: text that the reader refuses, so the text path
// alone is checked. `text_error` empty: the text path is checked only when the value path decodes,
// and must decode too; otherwise the text path's full message with its position.
struct DecodeCase {
  std::string_view json;
  std::string value_error;  // "ok" when the value path decodes
  std::string text_error = {};
};

template <class T>
void expect_decode_cases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    if (!c.value_error.empty()) {
      EXPECT_EQ(value_outcome<T>(c.json), c.value_error);
    }
    if (!c.text_error.empty()) {
      EXPECT_EQ(text_outcome<T>(c.json), c.text_error);
    } else if (c.value_error == "ok") {
      EXPECT_EQ(text_outcome<T>(c.json), "ok");
    }
  }
}

// Both decoders give the record back from its own written form.
template <class T>
void expect_round_trip(const T& sample) {
  const std::string text = json::to_text(sample);
  SCOPED_TRACE(text);
  EXPECT_EQ(json::from_text<T>(text), sample);
  EXPECT_EQ(json::from_value<T>(json::parse(text)), sample);
}

template <class... T>
void expect_round_trips(const std::vector<T>&... samples) {
  (..., [&] {
    for (const auto& s : samples) expect_round_trip(s);
  }());
}

}  // namespace tallow::testing
