/*
 * Runs XML through expat as a stream of handler events, or through pugixml into a tree. In the
 * streaming half, static callbacks forward each event to the Handler, and anything it throws is
 * stored in Impl, the parse is stopped, and check rethrows it once expat has returned. That stored
 * failure is permanent: later feed and finish calls throw it again. The tree half chooses
 * pugixml's flags by DomMode and turns a failed result into an XmlError.
 */
#include "docparse/xml.h"

#include <expat.h>

#include <cstring>
#include <exception>

namespace tallow::docparse::xml {

std::string_view local_name(std::string_view qualified) noexcept {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Steps two entries at a time, name then value, up to the closing nullptr. The result points into
// expat's own storage, so it must be copied if it is needed after the start_element call.
const char* Attributes::get(std::string_view qualified) const noexcept {
  for (const char** p = pairs_; *p != nullptr; p += 2)
    if (qualified == *p) return p[1];
  return nullptr;
}

const char* Attributes::get_local(std::string_view local, bool prefixed) const noexcept {
  for (const char** p = pairs_; *p != nullptr; p += 2) {
    const std::string_view name = *p;
    const bool has_prefix = name.find(':') != std::string_view::npos;
    // The name must have a prefix exactly when `prefixed` asks for one: with "id" and true, "r:id"
    // matches and "id" does not.
    if (has_prefix == prefixed && local_name(name) == local) return p[1];
  }
  return nullptr;
}

// State the callbacks reach through expat's user data pointer. Once failure is set it is never
// cleared, and the parser cannot be used further.
struct StreamParser::Impl {
  XML_Parser parser = nullptr;
  Handler* handler = nullptr;
  std::exception_ptr failure;
};

namespace {

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* impl = static_cast<StreamParser::Impl*>(data);
  try {
    impl->handler->start_element(name, Attributes(attributes));
  } catch (...) {
    // A C++ exception must not unwind through expat's C frames, so it is kept here and thrown
    // again by check. XML_FALSE makes the stop final, not a pause.
    impl->failure = std::current_exception();
    XML_StopParser(impl->parser, XML_FALSE);
  }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* impl = static_cast<StreamParser::Impl*>(data);
  try {
    // expat reports no bytes for the end of an empty-element tag.
    if (XML_GetCurrentByteCount(impl->parser) == 0) {
      impl->handler->end_empty_element(name);
    } else {
      impl->handler->end_element(name);
    }
  } catch (...) {
    impl->failure = std::current_exception();
    XML_StopParser(impl->parser, XML_FALSE);
  }
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* impl = static_cast<StreamParser::Impl*>(data);
  try {
    impl->handler->text(std::string_view(s, static_cast<std::size_t>(len)));
  } catch (...) {
    impl->failure = std::current_exception();
    XML_StopParser(impl->parser, XML_FALSE);
  }
}

// Package parts never need entity declarations; refusing them closes the door on entity
// expansion attacks and external entities alike.
void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
  auto* impl = static_cast<StreamParser::Impl*>(data);
  // Nothing is being thrown at this point, so the exception is built directly and then takes the
  // same path as a handler's own.
  impl->failure = std::make_exception_ptr(XmlError("entity declarations are not allowed"));
  XML_StopParser(impl->parser, XML_FALSE);
}

void check(StreamParser::Impl& impl, XML_Status status) {
  // The stored failure comes first because stopping the parser also makes XML_Parse report an
  // error, and that general "aborted" message would hide the real cause.
  if (impl.failure) std::rethrow_exception(impl.failure);
  if (status == XML_STATUS_ERROR) {
    const XML_Error code = XML_GetErrorCode(impl.parser);
    // Expat counts columns from 0, hence the + 1. The error is stored before it is thrown so that
    // a later feed or finish repeats it.
    impl.failure = std::make_exception_ptr(
        XmlError("line " + std::to_string(XML_GetCurrentLineNumber(impl.parser)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(impl.parser) + 1) + ": " +
                 XML_ErrorString(code)));
    std::rethrow_exception(impl.failure);
  }
}

}  // namespace

// The handler is kept by pointer and must outlive this object. Naming UTF-8 here overrides the
// encoding the document declares.
StreamParser::StreamParser(Handler& handler) : impl_(new Impl) {
  impl_->handler = &handler;
  impl_->parser = XML_ParserCreate("UTF-8");
  if (impl_->parser == nullptr) {
    // The destructor does not run when a constructor throws, so impl_ has to be freed by hand.
    delete impl_;
    throw XmlError("cannot create an XML parser");
  }
  XML_SetUserData(impl_->parser, impl_);
  XML_SetElementHandler(impl_->parser, on_start, on_end);
  XML_SetCharacterDataHandler(impl_->parser, on_text);
  XML_SetEntityDeclHandler(impl_->parser, on_entity_declaration);
}

StreamParser::~StreamParser() {
  XML_ParserFree(impl_->parser);
  delete impl_;
}

void StreamParser::feed(std::string_view bytes) {
  if (impl_->failure) std::rethrow_exception(impl_->failure);
  while (!bytes.empty()) {
    // XML_Parse takes its length as an int, so large input goes in slices of at most 1 << 30
    // bytes; 3 GiB takes three calls. Empty input makes no call at all.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 30);
    check(*impl_, XML_Parse(impl_->parser, bytes.data(), static_cast<int>(n), XML_FALSE));
    bytes.remove_prefix(n);
  }
}

void StreamParser::finish() {
  if (impl_->failure) std::rethrow_exception(impl_->failure);
  // An empty final call tells expat that no more bytes follow, which is when a truncated document
  // is found out.
  check(*impl_, XML_Parse(impl_->parser, nullptr, 0, XML_TRUE));
}

void parse_stream(std::string_view document, Handler& handler) {
  StreamParser parser(handler);
  parser.feed(document);
  parser.finish();
}

namespace {

unsigned dom_flags(DomMode mode) {
  const unsigned read = pugi::parse_default | pugi::parse_ws_pcdata;
  // Read mode lets pugixml turn tabs and line breaks in attribute values into spaces. Round trip
  // switches that off and keeps the nodes that parsing would otherwise drop, so they are still
  // there when the part is written back.
  const unsigned round_trip = (read & ~pugi::parse_wconv_attribute) | pugi::parse_declaration |
                              pugi::parse_comments | pugi::parse_pi;
  return mode == DomMode::Read ? read : round_trip;
}

void check_parsed(const pugi::xml_parse_result& result) {
  if (!result)
    throw XmlError("offset " + std::to_string(result.offset) + ": " + result.description());
}

}  // namespace

pugi::xml_document parse_dom(std::string_view document, DomMode mode) {
  pugi::xml_document doc;
  check_parsed(
      doc.load_buffer(document.data(), document.size(), dom_flags(mode), pugi::encoding_utf8));
  return doc;
}

pugi::xml_document parse_dom_in_place(char* buffer, std::size_t size, DomMode mode) {
  pugi::xml_document doc;
  // The tree points into the buffer, which pugixml frees with the document. When check_parsed
  // throws, the destruction of doc releases it, so the caller must not free it in either case.
  check_parsed(doc.load_buffer_inplace_own(buffer, size, dom_flags(mode), pugi::encoding_utf8));
  return doc;
}

}  // namespace tallow::docparse::xml
