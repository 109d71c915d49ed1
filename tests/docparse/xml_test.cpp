/*
 * Checks two ways of reading XML: parse_stream, which pushes events into a Handler, and the
 * pugixml functions, which return a tree. The stream tests compare the text a Recorder gathers, or
 * the message of the XmlError that parsing threw. The tree test sends the same input through a
 * view and through a buffer that is parsed in place, and expects the same outcome from both.
 */
#include "docparse/xml.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tallow::docparse::xml {
namespace {

// Records events as text: <name attr=value> </name> and [text].
class Recorder : public Handler {
 public:
  std::string log;
  void start_element(std::string_view name, const Attributes& attributes) override {
    log += "<" + std::string(name);
    // The flag selects the prefixed attribute, so r:id and a plain id on one element stay apart.
    if (const char* r = attributes.get_local("id", true)) log += " r:id=" + std::string(r);
    if (const char* id = attributes.get_local("id")) log += " id=" + std::string(id);
    log += ">";
  }
  void end_element(std::string_view name) override { log += "</" + std::string(name) + ">"; }
  void text(std::string_view piece) override { log += "[" + std::string(piece) + "]"; }
};

std::string events(std::string_view document) {
  Recorder r;
  parse_stream(document, r);
  return r.log;
}

std::string error(std::string_view document) {
  try {
    events(document);
  } catch (const XmlError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(XmlStream, QualifiedNamesAsWrittenAndWhitespaceText) {
  EXPECT_EQ(events(R"(<?xml version="1.0"?><a:t r:id="x" id="y"> </a:t>)"),
            "<a:t r:id=x id=y>[ ]</a:t>");
  // Each reference arrives as a text call of its own, so a handler that wants the whole text must
  // join the pieces.
  EXPECT_EQ(events("<t>&lt;&amp;&#x41;</t>"), "<t>[<][&][A]</t>");
  EXPECT_EQ(local_name("x:c"), "c");
  EXPECT_EQ(local_name("c"), "c");
}

TEST(XmlStream, MalformedXmlAndEntityDeclarationsAreErrors) {
  // Columns count from 1: the name in the end tag is the ninth character, the same place the tree
  // parser below calls offset 8.
  EXPECT_EQ(error("<a><b></a>"), "line 1, column 9: mismatched tag");
  EXPECT_EQ(error("<a>"), "line 1, column 4: no element found");
  EXPECT_EQ(error("<!DOCTYPE a [<!ENTITY e \"xxxxxxxx\">]><a>&e;</a>"),
            "entity declarations are not allowed");
  EXPECT_EQ(error("<a>&nope;</a>"), "line 1, column 4: undefined entity");
}

// Parsed from a view or in place in a buffer the document takes over, alike.
pugi::xml_document parse_both_ways(std::string_view text, bool in_place) {
  if (!in_place) return parse_dom(text);
  // The document later frees this buffer with pugixml's deallocation function, so it must come
  // from the matching allocator.
  char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(text.size()));
  std::memcpy(buffer, text.data(), text.size());
  return parse_dom_in_place(buffer, text.size());
}

TEST(XmlDom, KeepsWhitespaceOnlyText) {
  for (const bool in_place : {false, true}) {
    const pugi::xml_document doc =
        parse_both_ways("<si><t xml:space=\"preserve\"> </t></si>", in_place);
    EXPECT_STREQ(doc.child("si").child("t").text().get(), " ") << in_place;
    try {
      parse_both_ways("<a><b></a>", in_place);
      FAIL() << in_place;
    } catch (const XmlError& e) {
      EXPECT_STREQ(e.what(), "offset 8: Start-end tags mismatch") << in_place;
    }
  }
}

}  // namespace
}  // namespace tallow::docparse::xml
