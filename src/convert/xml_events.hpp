// A pull-style view of an XML text held in memory: the document's start tags, end tags and
// character data in order. A self-closing element is one event of its own (not a start
// followed by an end); a mismatched end tag is an error; text is not trimmed. Character
// data comes either as written (entity references kept, for `xml_unescape` to decode) or
// decoded by the parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// Fails with the parser's error text and position.
std::expected<std::vector<XmlEvent>, std::string> read_xml_events(std::string_view xml,
                                                                  XmlText text_form);

}  // namespace quillmere::convert
