#pragma once
// Small PDF files written object by object, with a correct cross-reference table, for tests that
// need a structure no converter makes on purpose (an indirect Title, a Form XObject, a page
// without Resources of its own).
#include <string>
#include <vector>

namespace tallow::testing {

// `objects[i]` is the body of object i + 1 (without "obj"/"endobj"); the trailer dictionary gets
// /Size and `trailer_extra` (for example "/Root 1 0 R /Info 5 0 R").
inline std::string build_pdf(const std::vector<std::string>& objects,
                             const std::string& trailer_extra, const std::string& version = "1.7") {
  std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    std::string n = std::to_string(at);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A stream object's body.
inline std::string pdf_stream(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         data + "\nendstream";
}

}  // namespace tallow::testing
