/*
 * Runs expat over a complete XML text and turns its callbacks into events for a visitor.
 * visit_xml_events puts a Walk on the stack and passes its address to expat, and the three
 * handlers share all their state through it. Character data is collected until the next tag and
 * delivered ahead of it, so events keep document order. A self-closing element becomes a single
 * Empty event with no End. The visitor's first error is stored, stops the parser and is what the
 * caller gets back.
 */
#include "convert/xml_events.hpp"

#include <expat.h>

#include <climits>
#include <optional>

#include <fmt/format.h>

namespace quillmere::convert {

// A missing attribute and one with an empty value give the same result, an empty view.
std::string_view XmlEvent::attribute(std::string_view key) const {
  for (const auto& [name, value] : attributes) {
    if (name == key) return value;
  }
  return {};
}

namespace {

// Initialized by position in visit_xml_events, so the order of the fields matters.
struct Walk {
  XML_Parser parser;
  std::string_view xml;
  XmlText text_form;
  const XmlVisitor& visit;
  // Character data waits here until the next tag, so that its pieces arrive as one event.
  XmlEvent text{XmlEventKind::Text, {}, {}, {}};
  bool has_text = false;
  // The next end event closes a self-closing element already reported as Empty.
  std::vector<bool> open_is_empty;
  // Also serves as the stop flag: once it is set, no further event reaches the visitor.
  std::optional<Error> visitor_error;
};

// The raw bytes of the construct the parser is reporting.
std::string_view current_bytes(const Walk& walk) {
  // The index can be used on `xml` directly because the whole text is passed to the parser in one
  // call.
  XML_Index index = XML_GetCurrentByteIndex(walk.parser);
  int count = XML_GetCurrentByteCount(walk.parser);
  if (index < 0 || count <= 0 || static_cast<size_t>(index) + count > walk.xml.size()) return {};
  return walk.xml.substr(static_cast<size_t>(index), static_cast<size_t>(count));
}

bool deliver(Walk& walk, const XmlEvent& event) {
  // Expat may still call a handler or two after it has been told to stop.
  if (walk.visitor_error) return false;
  auto visited = walk.visit(event);
  if (visited) return true;
  walk.visitor_error =
      visited.error().message().empty() ? Error::invalid("stopped") : visited.error();
  XML_StopParser(walk.parser, XML_FALSE);
  return false;
}

bool deliver_text(Walk& walk) {
  if (!walk.has_text) return true;
  walk.has_text = false;
  bool going_on = deliver(walk, walk.text);
  walk.text.text.clear();
  return going_on;
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& walk = *static_cast<Walk*>(data);
  if (!deliver_text(walk)) return;
  std::string_view tag = current_bytes(walk);
  // Expat makes the same calls for `<v/>` and `<v></v>`; only the raw tag shows which was written.
  bool self_closing = tag.ends_with("/>");
  XmlEvent event{self_closing ? XmlEventKind::Empty : XmlEventKind::Start, name, {}, {}};
  for (const XML_Char** attribute = attributes; attribute && *attribute; attribute += 2) {
    event.attributes.emplace_back(attribute[0], attribute[1]);
  }
  // on_end pops one entry per element. In `<c><v/></c>` the entry for `v` is true and suppresses
  // its End, while the one for `c` is false and lets it through.
  walk.open_is_empty.push_back(self_closing);
  deliver(walk, event);
}

void on_end(void* data, const XML_Char* name) {
  auto& walk = *static_cast<Walk*>(data);
  if (!deliver_text(walk)) return;
  bool was_empty = !walk.open_is_empty.empty() && walk.open_is_empty.back();
  if (!walk.open_is_empty.empty()) walk.open_is_empty.pop_back();
  if (!was_empty) deliver(walk, {XmlEventKind::End, name, {}, {}});
}

void on_text(void* data, const XML_Char* text, int length) {
  auto& walk = *static_cast<Walk*>(data);
  if (walk.visitor_error) return;
  std::string_view piece(text, static_cast<size_t>(length));
  if (walk.text_form == XmlText::AsWritten) {
    std::string_view raw = current_bytes(walk);
    // Entity and character references arrive one by one; keep their written form. A line
    // break written as CR LF is reported as one line feed.
    if (raw.starts_with('&')) piece = raw;
  }
  // Copied because expat's buffer is valid only during the callback.
  walk.text.text.append(piece);
  walk.has_text = true;
}

}  // namespace

Result<void> visit_xml_events(std::string_view xml, XmlText text_form, const XmlVisitor& visit) {
  // XML_Parse takes its length as an int.
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    return fail(Error::invalid("the XML text is larger than 2 GiB"));
  }
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) return fail(Error::invalid("out of memory"));
  Walk walk{parser, xml, text_form, visit, {XmlEventKind::Text, {}, {}, {}}, false, {}, {}};
  XML_SetUserData(parser, &walk);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_Status status = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  Result<void> result;
  // Tested before the status, since stopping the parser also makes XML_Parse report an error,
  // which would hide the visitor's own.
  if (walk.visitor_error) {
    result = fail(*walk.visitor_error);
  } else if (status != XML_STATUS_OK) {
    result = fail(Error::invalid(
        fmt::format("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                    XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser))));
  } else if (!deliver_text(walk)) {
    result = fail(*walk.visitor_error);
  }
  // Freed only now because the error message above still reads its position from the parser.
  XML_ParserFree(parser);
  return result;
}

}  // namespace quillmere::convert
