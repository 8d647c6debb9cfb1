// HTML to plain text: gumbo parses, this renderer lays the text out in blocks wrapped at 100
// columns, with emphasis marks, "#" headings, "* " list items and "> " quotations.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "convert/extract.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::convert {
namespace {

constexpr size_t kWidth = 100;

// Quotation marks and list indentation stop growing past this depth, so that a line's lead
// stays short however deep the document nests.
constexpr size_t kMaxLeadDepth = 16;

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
    return &node->v.element.children;
  }
  return nullptr;
}

// Walks the tree in document order with a stack on the heap: nesting depth costs memory,
// never the thread's stack. `enter` says whether to go into the node's children; `leave`
// follows each node entered, after its children.
template <typename Enter, typename Leave>
void walk_tree(const GumboNode* root, Enter enter, Leave leave) {
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
  };
  std::vector<Frame> stack;
  if (enter(root)) stack.push_back({root, 0});
  while (!stack.empty()) {
    const GumboNode* node = stack.back().node;
    const GumboVector* children = children_of(node);
    if (children && stack.back().next_child < children->length) {
      auto* child = static_cast<const GumboNode*>(children->data[stack.back().next_child++]);
      if (enter(child)) stack.push_back({child, 0});
      continue;
    }
    stack.pop_back();
    leave(node);
  }
}

class Renderer {
 public:
  std::string render(const GumboNode* document) {
    walk_tree(
        document, [this](const GumboNode* node) { return enter(node); },
        [this](const GumboNode* node) { leave(node); });
    flush();
    return out_;
  }

 private:
  bool enter(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        return true;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        inline_text(node->v.text.text);
        return false;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        return enter_element(node);
      default:
        return false;
    }
  }

  void leave(const GumboNode* node) {
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      leave_element(node->v.element.tag);
    }
  }

  static bool is_heading(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }

  static const char* emphasis_mark(GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_EM:
      case GUMBO_TAG_DT:
        return "*";
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        return "**";
      case GUMBO_TAG_CODE:
        return "`";
      default:
        return nullptr;
    }
  }

  // What comes before an element's children; false when they are not rendered.
  bool enter_element(const GumboNode* node) {
    const GumboElement& e = node->v.element;
    if (const char* mark = emphasis_mark(e.tag)) {
      inline_text(mark, true);
      return true;
    }
    if (is_heading(e.tag)) {
      flush();
      pending_marker_ = std::string(static_cast<size_t>(e.tag - GUMBO_TAG_H1 + 1), '#') + " ";
      return true;
    }
    switch (e.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_TEMPLATE:
      case GUMBO_TAG_TITLE:
        return false;
      case GUMBO_TAG_BR:
        line_break();
        return false;
      case GUMBO_TAG_HR:
        flush();
        block("---");
        return false;
      case GUMBO_TAG_IMG: {
        GumboAttribute* alt = gumbo_get_attribute(&e.attributes, "alt");
        if (alt && *alt->value) inline_text(std::string("[") + alt->value + "]");
        return false;
      }
      case GUMBO_TAG_PRE:
        flush();
        block(collect_text(node), true);
        return false;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        flush();
        lists_.push_back({e.tag == GUMBO_TAG_OL, 0});
        return true;
      case GUMBO_TAG_LI: {
        flush();
        size_t depth = std::min(lists_.empty() ? 0 : lists_.size() - 1, kMaxLeadDepth);
        std::string indent(depth * 2, ' ');
        if (!lists_.empty() && lists_.back().ordered) {
          pending_marker_ = indent + std::to_string(++lists_.back().count) + ". ";
        } else {
          pending_marker_ = indent + "* ";
        }
        return true;
      }
      case GUMBO_TAG_BLOCKQUOTE:
        flush();
        quote_depth_++;
        return true;
      case GUMBO_TAG_TR:
        flush();
        first_cell_ = true;
        return true;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (!first_cell_) inline_text(" | ");
        first_cell_ = false;
        return true;
      default:
        if (is_block_tag(e.tag)) flush();
        return true;
    }
  }

  // What comes after the children of an element entered.
  void leave_element(GumboTag tag) {
    if (const char* mark = emphasis_mark(tag)) {
      inline_text(mark, true);
      return;
    }
    if (is_heading(tag)) {
      flush();
      return;
    }
    switch (tag) {
      case GUMBO_TAG_TR:
        flush();
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        flush();
        lists_.pop_back();
        out_ += '\n';
        return;
      case GUMBO_TAG_LI:
        flush(false);
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        flush();
        quote_depth_--;
        return;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        return;
      default:
        if (is_block_tag(tag)) flush();
        return;
    }
  }

  static bool is_block_tag(GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_NAV:
      case GUMBO_TAG_ASIDE:
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_FIGCAPTION:
      case GUMBO_TAG_ADDRESS:
      case GUMBO_TAG_BODY:
      case GUMBO_TAG_CAPTION:
        return true;
      default:
        return false;
    }
  }

  static std::string collect_text(const GumboNode* pre) {
    std::string out;
    walk_tree(
        pre,
        [&out](const GumboNode* node) {
          if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
              node->type == GUMBO_NODE_CDATA) {
            out += node->v.text.text;
          }
          return node->type == GUMBO_NODE_ELEMENT;
        },
        [](const GumboNode*) {});
    return out;
  }

  // Collapses white space into single blanks; marks join the text without a blank.
  void inline_text(std::string_view text, bool glued = false) {
    if (glued) {
      inline_ += text;
      return;
    }
    for (char c : text) {
      bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
      if (space) {
        if (!inline_.empty() && inline_.back() != ' ') inline_ += ' ';
      } else {
        inline_ += c;
      }
    }
  }

  void line_break() {
    lines_.push_back(std::string(text::trim(inline_)));
    inline_.clear();
  }

  std::string prefix() const {
    std::string p;
    for (size_t i = 0; i < std::min(quote_depth_, kMaxLeadDepth); ++i) p += "> ";
    return p;
  }

  // Ends the current block: its lines wrapped at the width, then a blank line.
  void flush(bool blank_after = true) {
    lines_.push_back(std::string(text::trim(inline_)));
    inline_.clear();
    bool any = false;
    for (const auto& line : lines_) any = any || !line.empty();
    if (any) {
      std::string marker = std::exchange(pending_marker_, std::string());
      std::string continuation(text::utf8::char_count(marker), ' ');
      bool first = true;
      for (const auto& line : lines_) {
        wrap(line, first ? marker : continuation, continuation);
        first = false;
      }
      if (blank_after) out_ += '\n';
    }
    lines_.clear();
  }

  void block(std::string_view text, bool verbatim = false) {
    if (verbatim) {
      out_ += text;
      out_ += "\n\n";
      return;
    }
    out_ += prefix();
    out_ += text;
    out_ += "\n\n";
  }

  void wrap(std::string_view line, const std::string& marker, const std::string& continuation) {
    std::string lead = prefix() + marker;
    std::string current = lead;
    size_t width = text::utf8::char_count(current);
    size_t lead_width = width;
    size_t start = 0;
    while (start <= line.size()) {
      size_t space = line.find(' ', start);
      std::string_view word = line.substr(
          start, space == std::string_view::npos ? std::string_view::npos : space - start);
      size_t word_width = text::utf8::char_count(word);
      if (width > lead_width && width + 1 + word_width > kWidth) {
        out_ += current + '\n';
        current = prefix() + continuation;
        width = lead_width = text::utf8::char_count(current);
      }
      if (width > lead_width) {
        current += ' ';
        ++width;
      }
      current += word;
      width += word_width;
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    out_ += current + '\n';
  }

  struct List {
    bool ordered;
    int count;
  };
  std::string out_;
  std::string inline_;
  std::vector<std::string> lines_;
  std::string pending_marker_;
  std::vector<List> lists_;
  size_t quote_depth_ = 0;
  bool first_cell_ = true;
};

// Gumbo's tree builder walks its stack of open elements for most block-level start tags and
// for end tags that close no open element: deep nesting of those costs time quadratic in the
// depth (50,000 nested "<ul><li>" take 16 s). This scan estimates that work, stack depth
// summed over such tags, with a stack of tag names of its own, before gumbo runs. Phrasing
// elements (any depth of "<span>" is cheap), void elements and a paragraph, list item or
// table cell that starts while one of its kind is open just above (so closing it) are
// counted as gumbo treats them.
class ParseCost {
 public:
  // Work units at about half a second of parsing.
  static constexpr uint64_t kBudget = 300'000'000;
  // Each element costs gumbo about 250 bytes.
  static constexpr uint64_t kMaxElements = 1'000'000;

  // The refusal's reason, or nullopt when the document may be parsed.
  static std::optional<std::string> refusal(std::string_view html) {
    return within_budget(html) ? std::nullopt
                               : std::optional<std::string>(
                                     "the HTML nests its elements too deeply or holds more than "
                                     "1,000,000 of them, too many to be converted in reasonable "
                                     "time and memory; save the page again from a browser or "
                                     "copy its text");
  }

 private:
  static bool within_budget(std::string_view html) {
    ParseCost cost;
    size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
      ++pos;
      if (html.substr(pos).starts_with("!--")) {
        size_t end = html.find("-->", pos + 3);
        if (end == std::string_view::npos) break;
        pos = end + 3;
        continue;
      }
      bool closing = pos < html.size() && html[pos] == '/';
      if (closing) ++pos;
      size_t start = pos;
      while (pos < html.size() && std::isalnum(static_cast<unsigned char>(html[pos]))) ++pos;
      if (pos == start) continue;
      std::string name = text::ascii_lowercase(html.substr(start, pos - start));
      size_t close = html.find('>', pos);
      bool self_closing = close != std::string_view::npos && close > pos && html[close - 1] == '/';
      if (closing ? !cost.end_tag(name) : !cost.start_tag(name, self_closing)) return false;
    }
    return true;
  }

  static bool is_void(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base",   "br",    "col",  "embed",
                                                 "hr",    "img",    "input", "link", "meta",
                                                 "param", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
  }

  static bool is_phrasing(std::string_view name) {
    static constexpr std::string_view kPhrasing[] = {
        "a",    "abbr",   "b",      "bdi",   "bdo",  "big",  "cite", "code", "data", "em",
        "font", "i",      "kbd",    "label", "mark", "nobr", "q",    "s",    "samp", "small",
        "span", "strike", "strong", "sub",   "sup",  "time", "tt",   "u",    "var"};
    return std::find(std::begin(kPhrasing), std::end(kPhrasing), name) != std::end(kPhrasing);
  }

  bool charge(uint64_t units) {
    spent_ += units;
    return spent_ <= kBudget;
  }

  bool start_tag(const std::string& name, bool self_closing) {
    if (++elements_ > kMaxElements) return false;
    if (is_void(name)) return charge(1);
    if (!is_phrasing(name) && !charge(open_.size())) return false;
    bool closes_own_kind = name == "p" || name == "li" || name == "dt" || name == "dd" ||
                           name == "option" || name == "tr" || name == "td" || name == "th";
    // "<tr><td>a<tr>" closes the cell and the row: look a few elements down for its kind,
    // past phrasing elements (and cells, for a row) only, as gumbo does.
    for (size_t i = open_.size(), seen = 0; closes_own_kind && i-- > 0 && seen++ < 8;) {
      if (open_[i] == name) {
        open_.resize(i);
        break;
      }
      bool passes =
          is_phrasing(open_[i]) || (name == "tr" && (open_[i] == "td" || open_[i] == "th"));
      if (!passes) break;
    }
    if (!self_closing) open_.push_back(name);
    return true;
  }

  bool end_tag(const std::string& name) {
    if (!open_.empty() && open_.back() == name) {
      open_.pop_back();
      return charge(1);
    }
    for (size_t i = open_.size(); i-- > 0;) {
      if (!charge(1)) return false;
      if (open_[i] == name) {
        open_.resize(i);
        return true;
      }
    }
    return true;
  }

  std::vector<std::string> open_;
  uint64_t spent_ = 0;
  uint64_t elements_ = 0;
};

// Gumbo's allocations, each linked into one list so that the whole tree is freed in one
// pass at the end: gumbo's own destroy function recurses once per level of nesting.
class TreeMemory {
 public:
  TreeMemory() = default;
  TreeMemory(const TreeMemory&) = delete;
  TreeMemory& operator=(const TreeMemory&) = delete;
  ~TreeMemory() {
    while (head_.next != &head_) release(head_.next + 1);
  }

  GumboOptions options() {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = [](void* self, size_t size) {
      return static_cast<TreeMemory*>(self)->allocate(size);
    };
    options.deallocator = [](void* self, void* block) {
      if (block) static_cast<TreeMemory*>(self)->release(block);
    };
    options.userdata = this;
    // Every recorded parse error keeps a copy of the open-element stack: unclosed tags
    // would cost memory quadratic in their number. The renderer never reads them.
    options.max_errors = 0;
    return options;
  }

 private:
  struct alignas(std::max_align_t) Header {
    Header* previous;
    Header* next;
  };

  void* allocate(size_t size) {
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!header) throw std::bad_alloc();
    header->previous = &head_;
    header->next = head_.next;
    head_.next->previous = header;
    head_.next = header;
    return header + 1;
  }

  void release(void* block) {
    Header* header = static_cast<Header*>(block) - 1;
    header->previous->next = header->next;
    header->next->previous = header->previous;
    std::free(header);
  }

  Header head_{&head_, &head_};
};

}  // namespace

Result<std::string> html_to_markdown(std::string_view html) {
  if (html.size() > kMaxHtmlBytes) {
    return fail(document_error(
        fmt::format("the HTML text is {} MiB, more than the {} MiB that can be converted; save "
                    "a smaller part of the page",
                    (html.size() + (1u << 20) - 1) >> 20, kMaxHtmlBytes >> 20)));
  }
  if (auto refused = ParseCost::refusal(html)) return fail(document_error(*refused));
  std::string valid = text::utf8::to_valid_lossy(html);
  TreeMemory memory;
  GumboOptions options = memory.options();
  GumboOutput* output = gumbo_parse_with_options(&options, valid.data(), valid.size());
  if (!output) return std::string();
  return tidy_text(Renderer().render(output->document));
}

}  // namespace quillmere::convert
