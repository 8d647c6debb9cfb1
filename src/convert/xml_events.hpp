// A pull-style view of an XML text held in memory: the document's start tags, end tags and
// character data in order, handed one by one to a visitor so that memory does not grow with
// the number of events. A self-closing element is one event of its own (not a start followed
// by an end); a mismatched end tag is an error; text is not trimmed, and adjacent character
// data arrives as one event. Character data comes either as written (entity references kept,
// for `xml_unescape` to decode) or decoded by the parser.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace quillmere::convert {

enum class XmlEventKind { Start, End, Empty, Text };

struct XmlEvent {
  XmlEventKind kind;
  std::string name;  // qualified name of Start, End and Empty
  std::string text;  // character data of Text
  // Attributes of Start and Empty, name then value, decoded.
  std::vector<std::pair<std::string, std::string>> attributes;

  std::string_view attribute(std::string_view key) const;
};

enum class XmlText { AsWritten, Decoded };

// Returns an error to stop the walk with it, or nothing to go on.
using XmlVisitor = std::function<Result<void>(const XmlEvent&)>;

// Fails (Invalid) with the parser's error text and position, or with the visitor's error.
Result<void> visit_xml_events(std::string_view xml, XmlText text_form, const XmlVisitor& visit);

}  // namespace quillmere::convert
