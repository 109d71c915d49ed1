#pragma once
// The XML layer of the package readers: a streaming reader (expat) that names elements and
// attributes as written, prefixes included, and a DOM (pugixml) that keeps whitespace-only
// text. Neither expands entities beyond the predefined ones, loads anything external or accepts
// a document type declaration with entities.
#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "base/error.h"

namespace tallow::docparse::xml {

// Malformed XML; what() is "line L, column C: {reason}" (the DOM: "offset N: {reason}").
class XmlError : public Error {
 public:
  using Error::Error;
};

// The name after the prefix: "x:c" gives "c".
std::string_view local_name(std::string_view qualified) noexcept;

// Attributes of one start tag, as expat hands them (name, value, name, value, ..., nullptr).
class Attributes {
 public:
  explicit Attributes(const char** pairs) : pairs_(pairs) {}
  // The value of the attribute with this qualified name, or nullptr.
  const char* get(std::string_view qualified) const noexcept;
  // The value of the first attribute whose local name is this (any prefix, or none when
  // `prefixed` is false), or nullptr.
  const char* get_local(std::string_view local, bool prefixed = false) const noexcept;

 private:
  const char** pairs_;
};

// Receives the events of a document. Text may arrive in several pieces.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start_element(std::string_view name, const Attributes& attributes) = 0;
  virtual void end_element(std::string_view name) = 0;
  // The end of an element written as an empty-element tag (<a:t/>), after its start_element.
  virtual void end_empty_element(std::string_view name) { end_element(name); }
  virtual void text(std::string_view piece) = 0;
};

// Feeds bytes to expat piece by piece. An exception thrown by the handler stops the parse and
// leaves this object; later feeds throw it again as an XmlError.
class StreamParser {
 public:
  explicit StreamParser(Handler& handler);
  StreamParser(const StreamParser&) = delete;
  StreamParser& operator=(const StreamParser&) = delete;
  ~StreamParser();

  // Throws XmlError, or what the handler threw.
  void feed(std::string_view bytes);
  // Ends the document (unclosed elements are an error). Throws XmlError.
  void finish();

  struct Impl;

 private:
  Impl* impl_;
};

// Parses a whole document. Throws XmlError, or what the handler threw.
void parse_stream(std::string_view document, Handler& handler);

// What a DOM keeps: Read for reading text out; RoundTrip also keeps the declaration, comments,
// processing instructions and attribute values byte for byte, for a part that is edited and
// written back.
enum class DomMode { Read, RoundTrip };

// Parses a whole document into a DOM (whitespace-only text nodes kept, entities and character
// references expanded). Throws XmlError.
pugi::xml_document parse_dom(std::string_view document, DomMode mode = DomMode::Read);
// The same over `size` bytes at `buffer`, allocated with pugixml's allocation function and parsed
// in place: the document owns the buffer from the call on (a failed parse too), so a part of
// megabytes is neither copied nor held twice. Throws XmlError.
pugi::xml_document parse_dom_in_place(char* buffer, std::size_t size, DomMode mode = DomMode::Read);

}  // namespace tallow::docparse::xml
