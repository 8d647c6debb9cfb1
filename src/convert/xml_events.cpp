#include "convert/xml_events.hpp"

#include <expat.h>

#include <fmt/format.h>

namespace quillmere::convert {

std::string_view XmlEvent::attribute(std::string_view key) const {
  for (const auto& [name, value] : attributes) {
    if (name == key) return value;
  }
  return {};
}

namespace {

struct Walk {
  XML_Parser parser;
  std::string_view xml;
  XmlText text_form;
  std::vector<XmlEvent> events;
  // The next end event closes a self-closing element already reported as Empty.
  std::vector<bool> open_is_empty;
};

// The raw bytes of the construct the parser is reporting.
std::string_view current_bytes(const Walk& walk) {
  XML_Index index = XML_GetCurrentByteIndex(walk.parser);
  int count = XML_GetCurrentByteCount(walk.parser);
  if (index < 0 || count <= 0 || static_cast<size_t>(index) + count > walk.xml.size()) return {};
  return walk.xml.substr(static_cast<size_t>(index), static_cast<size_t>(count));
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& walk = *static_cast<Walk*>(data);
  std::string_view tag = current_bytes(walk);
  bool self_closing = tag.ends_with("/>");
  XmlEvent event{self_closing ? XmlEventKind::Empty : XmlEventKind::Start, name, {}, {}};
  for (const XML_Char** attribute = attributes; attribute && *attribute; attribute += 2) {
    event.attributes.emplace_back(attribute[0], attribute[1]);
  }
  walk.events.push_back(std::move(event));
  walk.open_is_empty.push_back(self_closing);
}

void on_end(void* data, const XML_Char* name) {
  auto& walk = *static_cast<Walk*>(data);
  bool was_empty = !walk.open_is_empty.empty() && walk.open_is_empty.back();
  if (!walk.open_is_empty.empty()) walk.open_is_empty.pop_back();
  if (!was_empty) walk.events.push_back({XmlEventKind::End, name, {}, {}});
}

void on_text(void* data, const XML_Char* text, int length) {
  auto& walk = *static_cast<Walk*>(data);
  std::string_view piece(text, static_cast<size_t>(length));
  if (walk.text_form == XmlText::AsWritten) {
    std::string_view raw = current_bytes(walk);
    // Entity and character references arrive one by one; keep their written form. A line
    // break written as CR LF is reported as one line feed.
    if (raw.starts_with('&')) piece = raw;
  }
  if (!walk.events.empty() && walk.events.back().kind == XmlEventKind::Text) {
    walk.events.back().text.append(piece);
  } else {
    walk.events.push_back({XmlEventKind::Text, {}, std::string(piece), {}});
  }
}

}  // namespace

std::expected<std::vector<XmlEvent>, std::string> read_xml_events(std::string_view xml,
                                                                  XmlText text_form) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) return std::unexpected(std::string("out of memory"));
  Walk walk{parser, xml, text_form, {}, {}};
  XML_SetUserData(parser, &walk);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_Status status = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  std::expected<std::vector<XmlEvent>, std::string> result;
  if (status != XML_STATUS_OK) {
    result = std::unexpected(
        fmt::format("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                    XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser)));
  } else {
    result = std::move(walk.events);
  }
  XML_ParserFree(parser);
  return result;
}

}  // namespace quillmere::convert
