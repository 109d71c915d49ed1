#pragma once
// What the tool does to one opened document: the paragraph or cell query and the "set" and "add"
// commands of a batch. One editor per kind of document, over the package's DOMs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "package.h"

namespace tallow::docparse {
struct CellRef;
}

namespace tallow::ploverkit {

// A column's letters ("A", "AB") and a cell's name ("B3"), from zero-based numbers.
std::string column_letters(std::uint32_t col);
std::string cell_name(docparse::CellRef ref);

enum class Selector { Paragraph, Cell };

// One query hit: the element's path, its text and, for a cell, its value.
struct Hit {
  std::string path;
  std::string text;
  std::optional<std::string> value;
};

enum class Align { Left, Center, Right, Justify };

// The format properties a set may carry; absent ones are left as they are.
struct Format {
  std::optional<double> font_size;        // points
  std::optional<std::string> font_color;  // "RRGGBB", upper case
  std::optional<Align> alignment;
  std::optional<double> line_spacing;  // a multiple of single spacing
  std::optional<std::string> number_format;  // a cell's number format code, as "yyyy-mm-dd"
  bool empty() const noexcept {
    return !font_size && !font_color && !alignment && !line_spacing && !number_format;
  }
};

// Where a set's properties go.
enum class Target { Paragraph, Cell };

// The parsed props of a set. "text" and "value" are both kept: a paragraph takes "text" (else
// "value"), a cell "value" (else "text").
struct SetProps {
  std::optional<json::Value> text;
  std::optional<json::Value> value;
  Format format;
};

// Reads a set's props for `target`. Throws ToolError naming an unknown property, one that does
// not apply to the target, or a value it cannot take. An empty string for a format property
// leaves that property as it is.
SetProps parse_set_props(const json::Value& props, Target target);

// "RRGGBB", "#RRGGBB" or a CSS basic colour name, as "RRGGBB" in upper case; none otherwise.
std::optional<std::string> parse_color(std::string_view text);
// A JSON number or a string holding one; none otherwise.
std::optional<double> number_of(const json::Value& v);
// The string of a JSON string, the text form of a number or boolean; none for others.
std::optional<std::string> text_of(const json::Value& v);
// The text a paragraph set writes: "text", else "value"; none when neither is given. Throws
// ToolError when the one given has no text form.
std::optional<std::string> paragraph_text_of(const SetProps& parsed);

// The slides or sheets a view takes, numbered from 1 ("1", "2-5", "1,3,5"); empty takes all.
class PageSet {
 public:
  // Throws ToolError for a malformed list, a zero or a reversed range.
  static PageSet parse(std::string_view text);
  bool all() const noexcept { return ranges_.empty(); }
  bool contains(std::size_t number) const noexcept;

 private:
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

enum class ElementPaths { Omit, Mark };

enum class Place { Before, After };

class Editor {
 public:
  virtual ~Editor() = default;
  // Every paragraph or cell whose text holds `find` under full Unicode lower-casing, in document
  // order. Throws ToolError for a selector the kind does not have.
  virtual std::vector<Hit> query(Selector selector, std::string_view find) = 0;
  // Applies a set; answers its output. Throws ToolError (the item fails).
  virtual std::string set(std::string_view path, const json::Value& props) = 0;
  // Applies an add; answers the new element's path. Throws ToolError.
  virtual std::string add(std::string_view parent, std::string_view type,
                          const json::Value& props);
  // Removes the element at `path`; answers its path. Throws ToolError "no element at {path}" or
  // for an element whose removal would leave the document invalid.
  virtual std::string remove(std::string_view path) = 0;
  // Moves the element at `path` before or after the element at `anchor`; answers its new path.
  // Throws ToolError "no element at {path}", or naming a move the document cannot make.
  virtual std::string move(std::string_view path, Place place, std::string_view anchor);
  // Exchanges the places of two elements. Throws as move.
  virtual void swap(std::string_view first, std::string_view second);
  // The document's content as inert HTML body markup (escaped text, no document attributes);
  // with ElementPaths::Mark each paragraph, cell or slide carries its path as data-path.
  virtual void write_html(std::string& out, ElementPaths paths) = 0;
  // The document's plain text: a line per paragraph, table row or sheet row, slides and sheets
  // under a heading line. Throws ToolError for a page selection the kind has no pages for.
  virtual void write_text(std::string& out, const PageSet& pages) = 0;
  // The annotated content: a workbook's cell lines ("  A1: [value] → string") under a line
  // "=== Sheet: {name} ===" per sheet, a presentation's shape lines under "=== Slide {n} ===", or
  // a Word document's paragraphs, tables and content controls as an object. Throws as write_text.
  virtual json::Value annotated(const PageSet& pages) = 0;
  // Each selected slide as an SVG drawing of its shapes' boxes, fills and text: an array of
  // {path, svg}. Throws ToolError for a document without slides.
  virtual json::Value svg(const PageSet& pages);
  // The batch commands that rebuild the element at `path` ("/" for all) on a new document, and
  // the members they cannot rebuild: {commands, skipped}. Throws ToolError "no element at
  // {path}", or for a kind of document whose elements the batch cannot add.
  virtual json::Value dump(std::string_view path);
  // The element at `path` with `depth` levels of its children. Throws ToolError "no element at
  // {path}".
  virtual json::Value get(std::string_view path, int depth) = 0;
  // Called once before a save, to finish what items left (parts to drop).
  virtual void finish() {}
};

std::unique_ptr<Editor> make_word_editor(Package& package);
std::unique_ptr<Editor> make_excel_editor(Package& package);
std::unique_ptr<Editor> make_powerpoint_editor(Package& package);
std::unique_ptr<Editor> make_editor(Package& package);

// Appends `text` escaped for HTML, each line feed as <br>.
void append_html_text(std::string& out, std::string_view text);

// Whether `text` holds `find` once both are fully lower-cased.
bool contains_folded(std::string_view text, std::string_view find_lowered);

}  // namespace tallow::ploverkit
