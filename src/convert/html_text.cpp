// HTML to plain text: gumbo parses, this renderer lays the text out in blocks wrapped at 100
// columns, with emphasis marks, "#" headings, "* " list items and "> " quotations.
#include <gumbo.h>

#include <string>
#include <utility>
#include <vector>

#include "convert/extract.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::convert {
namespace {

constexpr size_t kWidth = 100;

class Renderer {
 public:
  std::string finish() {
    flush();
    return out_;
  }

  void node(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        children(&node->v.document.children);
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
        inline_text(node->v.text.text);
        break;
      case GUMBO_NODE_WHITESPACE:
        inline_text(node->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        element(node);
        break;
      default:
        break;
    }
  }

 private:
  void children(const GumboVector* list) {
    for (unsigned i = 0; i < list->length; ++i) node(static_cast<const GumboNode*>(list->data[i]));
  }

  void element(const GumboNode* node) {
    const GumboElement& e = node->v.element;
    switch (e.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_TEMPLATE:
      case GUMBO_TAG_TITLE:
        return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_DT:
        return wrapped(node, "*");
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        return wrapped(node, "**");
      case GUMBO_TAG_CODE:
        return wrapped(node, "`");
      case GUMBO_TAG_BR:
        return line_break();
      case GUMBO_TAG_HR:
        flush();
        block("---");
        return;
      case GUMBO_TAG_IMG: {
        GumboAttribute* alt = gumbo_get_attribute(&e.attributes, "alt");
        if (alt && *alt->value) inline_text(std::string("[") + alt->value + "]");
        return;
      }
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        flush();
        pending_marker_ = std::string(static_cast<size_t>(e.tag - GUMBO_TAG_H1 + 1), '#') + " ";
        children(&e.children);
        flush();
        return;
      }
      case GUMBO_TAG_PRE: {
        flush();
        std::string raw;
        collect_text(node, raw);
        block(raw, true);
        return;
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        flush();
        lists_.push_back({e.tag == GUMBO_TAG_OL, 0});
        children(&e.children);
        flush();
        lists_.pop_back();
        out_ += '\n';
        return;
      }
      case GUMBO_TAG_LI: {
        flush();
        std::string indent(lists_.empty() ? 0 : (lists_.size() - 1) * 2, ' ');
        if (!lists_.empty() && lists_.back().ordered) {
          pending_marker_ = indent + std::to_string(++lists_.back().count) + ". ";
        } else {
          pending_marker_ = indent + "* ";
        }
        children(&e.children);
        flush(false);
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE:
        flush();
        quote_depth_++;
        children(&e.children);
        flush();
        quote_depth_--;
        return;
      case GUMBO_TAG_TR:
        flush();
        first_cell_ = true;
        children(&e.children);
        flush();
        return;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (!first_cell_) inline_text(" | ");
        first_cell_ = false;
        children(&e.children);
        return;
      default:
        break;
    }
    bool is_block = is_block_tag(e.tag);
    if (is_block) flush();
    children(&e.children);
    if (is_block) flush();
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

  void wrapped(const GumboNode* node, const char* mark) {
    inline_text(mark, true);
    children(&node->v.element.children);
    inline_text(mark, true);
  }

  static void collect_text(const GumboNode* node, std::string& out) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA) {
      out += node->v.text.text;
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboVector& list = node->v.element.children;
      for (unsigned i = 0; i < list.length; ++i) {
        collect_text(static_cast<const GumboNode*>(list.data[i]), out);
      }
    }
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
    for (int i = 0; i < quote_depth_; ++i) p += "> ";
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
  int quote_depth_ = 0;
  bool first_cell_ = true;
};

}  // namespace

std::string html_to_markdown(std::string_view html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!output) return {};
  Renderer renderer;
  renderer.node(output->document);
  std::string text = renderer.finish();
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return tidy_text(text);
}

}  // namespace quillmere::convert
