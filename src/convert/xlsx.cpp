// The spreadsheet reader: sheet names in workbook order, shared strings and typed cells,
// read straight from the workbook's ZIP container. Dates are stored as serial numbers and
// come out as such.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "convert/extract.hpp"
#include "convert/xml_events.hpp"
#include "files/files.hpp"

namespace quillmere::convert {
namespace {

constexpr size_t kMaxRows = 300;

struct CellError {
  std::string kind;
};
struct IsoText {
  std::string text;
};
using Cell = std::variant<std::monostate, int64_t, double, std::string, bool, IsoText, CellError>;

struct Sheet {
  std::string name;
  std::string entry;
};

std::string resolve_target(std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string path = "xl/" + std::string(target);
  // Collapse "xl/../x" forms that some writers use.
  size_t up;
  while ((up = path.find("/../")) != std::string::npos) {
    size_t parent = path.rfind('/', up - 1);
    path.erase(parent == std::string::npos ? 0 : parent + 1,
               up + 4 - (parent == std::string::npos ? 0 : parent + 1));
  }
  return path;
}

std::expected<std::vector<XmlEvent>, std::string> entry_events(ZipArchive& archive,
                                                               std::string_view name) {
  auto index = archive.find(name);
  if (!index) return std::unexpected(fmt::format("the workbook has no {}", name));
  auto xml = archive.read_text(*index);
  if (!xml) return std::unexpected(fmt::format("could not read {}: {}", name, xml.error()));
  auto events = read_xml_events(*xml, XmlText::Decoded);
  if (!events) return std::unexpected(fmt::format("could not parse {}: {}", name, events.error()));
  return events;
}

std::expected<std::vector<Sheet>, std::string> read_sheets(ZipArchive& archive) {
  auto workbook = entry_events(archive, "xl/workbook.xml");
  if (!workbook) return std::unexpected(workbook.error());
  std::map<std::string, std::string, std::less<>> targets;
  if (archive.find("xl/_rels/workbook.xml.rels")) {
    auto rels = entry_events(archive, "xl/_rels/workbook.xml.rels");
    if (!rels) return std::unexpected(rels.error());
    for (const XmlEvent& event : *rels) {
      if ((event.kind == XmlEventKind::Empty || event.kind == XmlEventKind::Start) &&
          event.name == "Relationship") {
        targets[std::string(event.attribute("Id"))] = resolve_target(event.attribute("Target"));
      }
    }
  }
  std::vector<Sheet> sheets;
  for (const XmlEvent& event : *workbook) {
    if ((event.kind != XmlEventKind::Empty && event.kind != XmlEventKind::Start) ||
        event.name != "sheet") {
      continue;
    }
    Sheet sheet{std::string(event.attribute("name")), {}};
    auto target = targets.find(event.attribute("r:id"));
    sheet.entry = target != targets.end()
                      ? target->second
                      : fmt::format("xl/worksheets/sheet{}.xml", sheets.size() + 1);
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

// Each `si` element's text: its `t` elements outside phonetic runs, joined.
std::expected<std::vector<std::string>, std::string> read_shared_strings(ZipArchive& archive) {
  std::vector<std::string> strings;
  if (!archive.find("xl/sharedStrings.xml")) return strings;
  auto events = entry_events(archive, "xl/sharedStrings.xml");
  if (!events) return std::unexpected(events.error());
  bool in_text = false;
  int phonetic = 0;
  for (const XmlEvent& event : *events) {
    if (event.kind == XmlEventKind::Start) {
      if (event.name == "si") strings.emplace_back();
      if (event.name == "rPh") ++phonetic;
      if (event.name == "t") in_text = true;
    } else if (event.kind == XmlEventKind::Empty && event.name == "si") {
      strings.emplace_back();
    } else if (event.kind == XmlEventKind::End) {
      if (event.name == "rPh") --phonetic;
      if (event.name == "t") in_text = false;
    } else if (event.kind == XmlEventKind::Text && in_text && phonetic == 0 && !strings.empty()) {
      strings.back() += event.text;
    }
  }
  return strings;
}

// "BC12" as zero-based (row, column).
std::optional<std::pair<uint32_t, uint32_t>> parse_reference(std::string_view ref) {
  uint32_t column = 0;
  size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    column = column * 26 + static_cast<uint32_t>(ref[i] - 'A' + 1);
    ++i;
  }
  uint32_t row = 0;
  auto [end, error] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  if (i == 0 || error != std::errc() || end != ref.data() + ref.size() || row == 0) {
    return std::nullopt;
  }
  return std::pair{row - 1, column - 1};
}

std::string error_kind(std::string_view value) {
  static const std::pair<std::string_view, std::string_view> kKinds[] = {
      {"#DIV/0!", "Div0"},  {"#N/A", "NA"},
      {"#NAME?", "Name"},   {"#NULL!", "Null"},
      {"#NUM!", "Num"},     {"#REF!", "Ref"},
      {"#VALUE!", "Value"}, {"#GETTING_DATA", "GettingData"}};
  for (const auto& [written, kind] : kKinds) {
    if (value == written) return std::string(kind);
  }
  return "Value";
}

Cell number_cell(std::string_view value) {
  int64_t integer = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), integer);
  if (error == std::errc() && end == value.data() + value.size()) return integer;
  double number = 0;
  auto [fend, ferror] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ferror == std::errc() && fend == value.data() + value.size()) return number;
  return std::string(value);
}

Cell typed_cell(std::string_view type, const std::string& value, bool has_value,
                const std::string& inline_text, const std::vector<std::string>& shared) {
  if (type == "inlineStr") return inline_text;
  if (!has_value) return std::monostate{};
  if (type == "s") {
    size_t index = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
    if (error != std::errc() || index >= shared.size()) return std::monostate{};
    return shared[index];
  }
  if (type == "str") return value;
  if (type == "b") return value == "1" || value == "true";
  if (type == "e") return CellError{error_kind(value)};
  if (type == "d") return IsoText{value};
  return number_cell(value);
}

std::string float_text(double value) {
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

std::string cell_text(const Cell& cell) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return float_text(value); }
    std::string operator()(const std::string& value) const {
      std::string out;
      for (char c : value) {
        if (c == '\n') {
          out += ' ';
        } else if (c == '|') {
          out += "\\|";
        } else {
          out += c;
        }
      }
      return out;
    }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
    std::string operator()(const IsoText& value) const { return value.text; }
    std::string operator()(const CellError& value) const { return "#ERR " + value.kind; }
  };
  return std::visit(Visitor{}, cell);
}

using Grid = std::map<std::pair<uint32_t, uint32_t>, Cell>;

std::expected<Grid, std::string> read_cells(ZipArchive& archive, const Sheet& sheet,
                                            const std::vector<std::string>& shared) {
  auto events = entry_events(archive, sheet.entry);
  if (!events) return std::unexpected(events.error());
  Grid grid;
  uint32_t row = 0;
  uint32_t column = 0;
  bool in_cell = false;
  std::string type;
  std::string value;
  std::string inline_text;
  bool has_value = false;
  bool in_value = false;
  bool in_inline = false;
  auto place = [&](const XmlEvent& event) {
    if (auto ref = parse_reference(event.attribute("r"))) {
      row = ref->first;
      column = ref->second;
    }
  };
  for (const XmlEvent& event : *events) {
    switch (event.kind) {
      case XmlEventKind::Start:
        if (event.name == "row") {
          std::string_view r = event.attribute("r");
          uint32_t number = 0;
          if (std::from_chars(r.data(), r.data() + r.size(), number).ec == std::errc() &&
              number > 0) {
            row = number - 1;
          }
          column = 0;
        } else if (event.name == "c") {
          place(event);
          in_cell = true;
          type = std::string(event.attribute("t"));
          value.clear();
          inline_text.clear();
          has_value = false;
        } else if (in_cell && event.name == "v") {
          in_value = true;
          has_value = true;
        } else if (in_cell && event.name == "is") {
          in_inline = true;
        }
        break;
      case XmlEventKind::Empty:
        if (event.name == "c") {
          place(event);
          ++column;
        } else if (in_cell && event.name == "v") {
          has_value = true;
        }
        break;
      case XmlEventKind::Text:
        if (in_value) value += event.text;
        if (in_inline) inline_text += event.text;
        break;
      case XmlEventKind::End:
        if (event.name == "v") in_value = false;
        if (event.name == "is") in_inline = false;
        if (event.name == "row") ++row;
        if (event.name == "c" && in_cell) {
          Cell cell = typed_cell(type, value, has_value, inline_text, shared);
          if (!std::holds_alternative<std::monostate>(cell)) grid[{row, column}] = std::move(cell);
          in_cell = false;
          ++column;
        }
        break;
    }
  }
  return grid;
}

}  // namespace

Result<std::string> xlsx_to_markdown(const std::filesystem::path& path) {
  auto open_failed = [](const std::string& reason) {
    return fail(Error::config("could not open the XLSX: " + reason));
  };
  auto bytes = files::read_whole_file(path);
  if (!bytes) return open_failed(bytes.error().message());
  auto archive = ZipArchive::open(*bytes);
  if (!archive) return open_failed(archive.error());
  auto sheets = read_sheets(*archive);
  if (!sheets) return open_failed(sheets.error());
  auto shared = read_shared_strings(*archive);
  if (!shared) return open_failed(shared.error());

  std::string out;
  for (const Sheet& sheet : *sheets) {
    auto grid = read_cells(*archive, sheet, *shared);
    if (!grid) {
      return fail(Error::config("could not read sheet " + sheet.name + ": " + grid.error()));
    }
    out += "## " + sheet.name + "\n\n";
    if (!grid->empty()) {
      uint32_t first_row = grid->begin()->first.first;
      uint32_t last_row = grid->rbegin()->first.first;
      uint32_t first_column = UINT32_MAX;
      uint32_t last_column = 0;
      for (const auto& [at, cell] : *grid) {
        first_column = std::min(first_column, at.second);
        last_column = std::max(last_column, at.second);
      }
      uint64_t rows = uint64_t{last_row} - first_row + 1;
      for (uint32_t r = first_row; r <= last_row && r - first_row < kMaxRows; ++r) {
        out += "| ";
        for (uint32_t c = first_column; c <= last_column; ++c) {
          if (c != first_column) out += " | ";
          auto found = grid->find({r, c});
          if (found != grid->end()) out += cell_text(found->second);
        }
        out += " |\n";
      }
      if (rows > kMaxRows) out += fmt::format("\n(truncated after {} rows)\n", kMaxRows);
    }
    out += "\n";
  }
  return tidy_text(out);
}

}  // namespace quillmere::convert
