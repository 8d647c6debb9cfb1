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

namespace quillmere::convert {
namespace {

// The window is a span of row numbers counted from the first used row, blank rows included, not a
// count of rows that hold cells.
constexpr size_t kMaxRows = 300;
// The format's own limits: columns A to XFD, rows 1 to 1,048,576.
constexpr uint32_t kColumnLimit = 16'384;
constexpr uint32_t kRowLimit = 1'048'576;
// What one sheet may write: cells kept and cells written (empty ones inside a row included).
constexpr size_t kMaxSheetCells = 200'000;
constexpr size_t kMaxSharedStrings = 2'000'000;

// `kind` is the short name from error_kind, so a cell holding `#DIV/0!` comes out as "#ERR Div0".
struct CellError {
  std::string kind;
};
// The text of a cell of type `d`. It is a type of its own so that cell_text can tell it from an
// ordinary string and write it unchanged.
struct IsoText {
  std::string text;
};
using Cell = std::variant<std::monostate, int64_t, double, std::string, bool, IsoText, CellError>;

struct Sheet {
  std::string name;
  std::string entry;
};

// Turns a relationship target into a ZIP entry name. A leading slash means the path starts at the
// container's root; anything else is relative to `xl/`.
std::string resolve_target(std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string path = "xl/" + std::string(target);
  // Collapse "xl/../x" forms that some writers use.
  size_t up;
  // Each pass removes one parent directory together with the `..` after it: "xl/a/../b" becomes
  // "xl/b", and "xl/../x", which has no slash before "xl", becomes "x".
  while ((up = path.find("/../")) != std::string::npos) {
    size_t parent = path.rfind('/', up - 1);
    path.erase(parent == std::string::npos ? 0 : parent + 1,
               up + 4 - (parent == std::string::npos ? 0 : parent + 1));
  }
  return path;
}

// Finds, reads and walks one entry. Errors returned by the visitor come back through the same path
// as XML errors, so both carry the entry's name.
Result<void> visit_entry(ZipArchive& archive, std::string_view name, const XmlVisitor& visit) {
  auto index = archive.find(name);
  if (!index) return fail(Error::invalid(fmt::format("the workbook has no {}", name)));
  auto xml = archive.read_text(*index);
  if (!xml)
    return fail(Error::invalid(fmt::format("could not read {}: {}", name, xml.error().message())));
  auto walked = visit_xml_events(*xml, XmlText::Decoded, visit);
  if (!walked)
    return fail(
        Error::invalid(fmt::format("could not parse {}: {}", name, walked.error().message())));
  return {};
}

// The relationships have to be read first, because the workbook lists each sheet with only an id
// that is looked up in `targets`. A container without the relationships entry is accepted, while
// one without `xl/workbook.xml` fails.
Result<std::vector<Sheet>> read_sheets(ZipArchive& archive) {
  std::map<std::string, std::string, std::less<>> targets;
  if (archive.find("xl/_rels/workbook.xml.rels")) {
    auto rels = visit_entry(
        archive, "xl/_rels/workbook.xml.rels", [&](const XmlEvent& event) -> Result<void> {
          // A self-closing element arrives as Empty and one with a separate closing tag as Start;
          // both spellings carry the same attributes.
          if ((event.kind == XmlEventKind::Empty || event.kind == XmlEventKind::Start) &&
              event.name == "Relationship") {
            targets[std::string(event.attribute("Id"))] = resolve_target(event.attribute("Target"));
          }
          return {};
        });
    if (!rels) return fail(rels.error());
  }
  std::vector<Sheet> sheets;
  auto workbook =
      visit_entry(archive, "xl/workbook.xml", [&](const XmlEvent& event) -> Result<void> {
        if ((event.kind != XmlEventKind::Empty && event.kind != XmlEventKind::Start) ||
            event.name != "sheet") {
          return {};
        }
        Sheet sheet{std::string(event.attribute("name")), {}};
        // The prefix is part of the key because the parser does no namespace processing. An id
        // with no target falls back to the sheet's position: the third sheet listed becomes
        // "xl/worksheets/sheet3.xml".
        auto target = targets.find(event.attribute("r:id"));
        sheet.entry = target != targets.end()
                          ? target->second
                          : fmt::format("xl/worksheets/sheet{}.xml", sheets.size() + 1);
        sheets.push_back(std::move(sheet));
        return {};
      });
  if (!workbook) return fail(workbook.error());
  return sheets;
}

// Each `si` element's text: its `t` elements outside phonetic runs, joined.
Result<std::vector<std::string>> read_shared_strings(ZipArchive& archive) {
  std::vector<std::string> strings;
  // A workbook without this entry is valid and simply has no shared strings.
  if (!archive.find("xl/sharedStrings.xml")) return strings;
  bool in_text = false;
  // While this is above zero the text belongs to a pronunciation guide, which would otherwise be
  // mixed into the string itself.
  int phonetic = 0;
  auto walked =
      visit_entry(archive, "xl/sharedStrings.xml", [&](const XmlEvent& event) -> Result<void> {
        if (event.kind == XmlEventKind::Start) {
          if (event.name == "si") strings.emplace_back();
          if (event.name == "rPh") ++phonetic;
          if (event.name == "t") in_text = true;
        } else if (event.kind == XmlEventKind::Empty && event.name == "si") {
          // An empty `si` still takes its place in the list. Cells refer to strings by index, so
          // skipping it would shift all the later ones by one.
          strings.emplace_back();
        } else if (event.kind == XmlEventKind::End) {
          if (event.name == "rPh") --phonetic;
          if (event.name == "t") in_text = false;
        } else if (event.kind == XmlEventKind::Text && in_text && phonetic == 0 &&
                   !strings.empty()) {
          // Rich text splits one string over several `t` elements; appending to the last entry
          // joins them again.
          strings.back() += event.text;
        }
        if (strings.size() > kMaxSharedStrings) {
          return fail(Error::invalid(fmt::format(
              "more than {} shared strings; save the sheets as CSV", kMaxSharedStrings)));
        }
        return {};
      });
  if (!walked) return fail(walked.error());
  return strings;
}

// Both numbers are zero-based, unlike the references in the file: A1 is row 0, column 0.
struct CellPosition {
  uint32_t row;
  uint32_t column;
};

std::string past_limits(std::string_view what) {
  return fmt::format(
      "{} is past the last cell a workbook can hold (column XFD, row {}); the file is damaged "
      "or was not written by a spreadsheet program",
      what, kRowLimit);
}

// "BC12" as a zero-based position; nullopt when it is no cell reference (the cell then
// follows the one before), an error when it is one past the format's limits.
Result<std::optional<CellPosition>> parse_reference(std::string_view ref) {
  uint32_t column = 0;
  size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    // Letters are digits in base 26 with A as 1. For "BC12", B gives 2 and C gives 2 * 26 + 3 =
    // 55, so the zero-based result is column 54, row 11.
    column = column * 26 + static_cast<uint32_t>(ref[i] - 'A' + 1);
    // Checking after each letter keeps `column` small enough that the next multiplication cannot
    // overflow, however long the run of letters is.
    if (column > kColumnLimit)
      return fail(Error::invalid(past_limits("the cell " + std::string(ref))));
    ++i;
  }
  // Wider than the row field it ends up in, so that a number too big for 32 bits is compared with
  // the limit before it is narrowed.
  uint64_t row = 0;
  auto [end, error] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  if (i == 0 || end != ref.data() + ref.size() || row == 0) {
    // When the digits overflow even 64 bits, from_chars leaves `row` at 0, which alone would look
    // like a missing number. The error code tells the two apart: too large is an error, no digits
    // is no reference.
    if (i > 0 && error == std::errc::result_out_of_range) {
      return fail(Error::invalid(past_limits("the cell " + std::string(ref))));
    }
    return std::nullopt;
  }
  if (error != std::errc()) return std::nullopt;
  if (row > kRowLimit) return fail(Error::invalid(past_limits("the cell " + std::string(ref))));
  return CellPosition{static_cast<uint32_t>(row - 1), column - 1};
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

// Both attempts must consume the whole text. "42" stays an integer, "1e3" stops the integer parse
// at the "e" and becomes a double, and an integer too large for 64 bits also becomes a double.
// What is neither is kept as text.
Cell number_cell(std::string_view value) {
  int64_t integer = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), integer);
  if (error == std::errc() && end == value.data() + value.size()) return integer;
  double number = 0;
  auto [fend, ferror] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ferror == std::errc() && fend == value.data() + value.size()) return number;
  return std::string(value);
}

// Inline strings are handled before the `has_value` test because their text sits in `is`, not in
// `v`. A monostate result means there is nothing to show, and read_cells does not store it.
Cell typed_cell(std::string_view type, const std::string& value, bool has_value,
                const std::string& inline_text, const std::vector<std::string>& shared) {
  if (type == "inlineStr") return inline_text;
  if (!has_value) return std::monostate{};
  if (type == "s") {
    size_t index = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
    // An index outside the list gives an empty cell instead of failing the sheet.
    if (error != std::errc() || index >= shared.size()) return std::monostate{};
    return shared[index];
  }
  if (type == "str") return value;
  if (type == "b") return value == "1" || value == "true";
  if (type == "e") return CellError{error_kind(value)};
  if (type == "d") return IsoText{value};
  // Cells without a type, and those with a type not handled above, are read as numbers.
  return number_cell(value);
}

std::string float_text(double value) {
  // Fixed notation writes out all the zeros: the largest doubles have 309 digits before the point
  // and the smallest more than 320 after it, so the buffer must hold well over 300 characters.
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
        // Each sheet row becomes one line of a table, so a line feed inside a cell would end the
        // row early and a bare pipe would start a new cell. "a|b" is written as "a\|b".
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

// The cells of a sheet's first 300 used rows, keyed by (row, column); cells below them only
// mark that the sheet goes on.
struct Grid {
  // The ordering matters: keep() and grid_rows take the first used row from begin(), and grid_rows
  // walks the cells in a single pass.
  std::map<std::pair<uint32_t, uint32_t>, Cell> cells;
  // The leftmost column of the cells passed to keep(), including those it then drops as too far
  // down. grid_rows starts each row here.
  uint32_t first_column = UINT32_MAX;
  bool rows_beyond = false;

  // Cells may arrive in any row order. The first kept row can only move up, so a cell once dropped
  // as too far down could not have fitted a later window either.
  Result<void> keep(CellPosition at, Cell cell) {
    first_column = std::min(first_column, at.column);
    if (!cells.empty()) {
      uint32_t first_row = cells.begin()->first.first;
      // With the first kept row at 4, rows 4 to 303 fit, and row 304 is the first to be dropped
      // because 304 - 4 is 300.
      if (at.row >= first_row && at.row - first_row >= kMaxRows) {
        rows_beyond = true;
        return {};
      }
      // If the first kept row is 400 and a cell for row 150 arrives, the window becomes 150 to 449
      // and the cells from row 450 on are erased.
      if (at.row < first_row) {
        // A row above the ones kept: those now past the window go.
        auto beyond = cells.lower_bound({at.row + static_cast<uint32_t>(kMaxRows), 0});
        if (beyond != cells.end()) {
          rows_beyond = true;
          cells.erase(beyond, cells.end());
        }
      }
    }
    // A second cell at the same position replaces the first and does not add to the count.
    cells[{at.row, at.column}] = std::move(cell);
    if (cells.size() > kMaxSheetCells) return fail(Error::invalid(too_many_cells()));
    return {};
  }

  static std::string too_many_cells() {
    return fmt::format(
        "the first {} rows hold more than {} cells; save a smaller range of the sheet as CSV",
        kMaxRows, kMaxSheetCells);
  }
};

Result<Grid> read_cells(ZipArchive& archive, const Sheet& sheet,
                        const std::vector<std::string>& shared) {
  Grid grid;
  // `row` and `column` hold the position for the next cell that has no reference of its own; an
  // explicit reference moves them.
  uint32_t row = 0;
  uint32_t column = 0;
  bool in_cell = false;
  std::string type;
  std::string value;
  std::string inline_text;
  bool has_value = false;
  bool in_value = false;
  bool in_inline = false;
  // The limits are tested here, when a position is actually used. After a cell in column XFD,
  // `column` has already stepped to 16,384, which is an error only if another cell without a
  // reference follows.
  auto place = [&](const XmlEvent& event) -> Result<void> {
    auto ref = parse_reference(event.attribute("r"));
    if (!ref) return fail(ref.error());
    if (*ref) {
      row = (*ref)->row;
      column = (*ref)->column;
    } else if (row >= kRowLimit || column >= kColumnLimit) {
      return fail(Error::invalid(past_limits("a cell without a reference")));
    }
    return {};
  };
  auto walked = visit_entry(archive, sheet.entry, [&](const XmlEvent& event) -> Result<void> {
    switch (event.kind) {
      case XmlEventKind::Start:
        if (event.name == "row") {
          std::string_view r = event.attribute("r");
          uint64_t number = 0;
          // A row number that is missing, zero or unreadable leaves `row` where the previous row's
          // end put it.
          if (std::from_chars(r.data(), r.data() + r.size(), number).ec == std::errc() &&
              number > 0) {
            if (number > kRowLimit)
              return fail(Error::invalid(past_limits("row " + std::string(r))));
            row = static_cast<uint32_t>(number - 1);
          }
          column = 0;
        } else if (event.name == "c") {
          if (auto placed = place(event); !placed) return placed;
          in_cell = true;
          type = std::string(event.attribute("t"));
          // These buffers are shared by all cells, so they are reset here to keep the previous
          // cell's value from leaking into this one.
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
          if (auto placed = place(event); !placed) return placed;
          // A cell without content is not stored but still takes up a column, which keeps the
          // unreferenced cells after it in place.
          ++column;
        } else if (in_cell && event.name == "v") {
          // An empty `v` counts as a value: a cell of type `str` then holds empty text and is
          // kept, whereas one without `v` is dropped.
          has_value = true;
        }
        break;
      case XmlEventKind::Text:
        // Only text inside `v` or `is` is collected, so a formula stored next to its result does
        // not end up in the value.
        if (in_value) value += event.text;
        if (in_inline) inline_text += event.text;
        break;
      case XmlEventKind::End:
        if (event.name == "v") in_value = false;
        if (event.name == "is") in_inline = false;
        if (event.name == "row" && row < kRowLimit) ++row;
        if (event.name == "c" && in_cell) {
          Cell cell = typed_cell(type, value, has_value, inline_text, shared);
          // Blank cells, often present only for their formatting, must not reach the grid, where
          // they would widen the table and move the row window.
          if (!std::holds_alternative<std::monostate>(cell)) {
            if (auto kept = grid.keep({row, column}, std::move(cell)); !kept) return kept;
          }
          in_cell = false;
          ++column;
        }
        break;
    }
    return {};
  });
  if (!walked) return fail(walked.error());
  return grid;
}

// The kept rows from the first to the last, each ending at its own last cell: a row is never
// padded to the width of the widest.
Result<std::string> grid_rows(const Grid& grid) {
  std::string out;
  if (grid.cells.empty()) return out;
  uint32_t first_row = grid.cells.begin()->first.first;
  uint32_t last_row = grid.cells.rbegin()->first.first;
  // Counts gaps as well as cells, since a few cells far apart can produce a very wide row. With
  // the first column at 0, cells in columns 0 and 5 count 1 + 5 = 6.
  size_t written = 0;
  auto cell = grid.cells.begin();
  // Rows between the first and last that hold no cells still get a line, so the vertical spacing
  // of the sheet is preserved.
  for (uint32_t r = first_row; r <= last_row; ++r) {
    out += "| ";
    uint32_t next = grid.first_column;  // the next column to write
    for (; cell != grid.cells.end() && cell->first.first == r; ++cell) {
      uint32_t at = cell->first.second;
      written += at - next + 1;
      if (written > kMaxSheetCells) return fail(Error::invalid(Grid::too_many_cells()));
      // The first column needs no separator because the row's opening "| " already stands before
      // it. With columns B and D filled and B first, the row reads "| b |  | d |".
      for (; next < at; ++next) {
        if (next != grid.first_column) out += " | ";
      }
      if (at != grid.first_column) out += " | ";
      out += cell_text(cell->second);
      next = at + 1;
    }
    out += " |\n";
  }
  if (grid.rows_beyond) out += fmt::format("\n(truncated after {} rows)\n", kMaxRows);
  return out;
}

}  // namespace

// Shared strings are loaded once, before the first sheet, because the cells of every sheet index
// into them. An error in one sheet fails the whole conversion; no partial text is returned.
Result<std::string> xlsx_to_markdown(std::string_view bytes) {
  auto open_failed = [](const std::string& reason) {
    return fail(document_error("could not open the XLSX: " + reason));
  };
  auto archive = ZipArchive::open(bytes);
  if (!archive) return open_failed(archive.error().message());
  auto sheets = read_sheets(*archive);
  if (!sheets) return open_failed(sheets.error().message());
  auto shared = read_shared_strings(*archive);
  if (!shared) return open_failed(shared.error().message());

  std::string out;
  for (const Sheet& sheet : *sheets) {
    auto grid = read_cells(*archive, sheet, *shared);
    if (!grid) {
      return fail(
          document_error("could not read sheet " + sheet.name + ": " + grid.error().message()));
    }
    // The heading is written for an empty sheet too, with no table beneath it.
    out += "## " + sheet.name + "\n\n";
    auto rows = grid_rows(*grid);
    if (!rows)
      return fail(
          document_error("could not read sheet " + sheet.name + ": " + rows.error().message()));
    out += *rows;
    out += "\n";
  }
  return tidy_text(out);
}

}  // namespace quillmere::convert
