#include "text/segment.hpp"

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <cppjieba/DictTrie.hpp>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

#ifndef QUILLMERE_JIEBA_DICT
#define QUILLMERE_JIEBA_DICT "/usr/lib/python3/dist-packages/jieba/dict.txt"
#endif

namespace quillmere::text {
namespace {

namespace fs = std::filesystem;

// Characters that the segmenter cuts with the Chinese dictionary.
bool is_word_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FD5) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '#' || c == '&' || c == '.' || c == '_' ||
         c == '%' || c == '-';
}

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

enum class CharKind {
  Chinese,     // cut with the Chinese dictionary (with ASCII letters, digits and a few signs)
  Letter,      // a letter, digit or combining mark of a script written with blanks
  Unspaced,    // a script written without blanks: cut by the word breaker's dictionaries
  Standalone,  // a token of its own
};

CharKind kind_of(char32_t c) {
  if (is_word_char(c)) return CharKind::Chinese;
  if (c < 0x80) return CharKind::Standalone;
  // The kana's prolonged sound mark, voicing marks and half-width prolonged sound mark
  // belong to no single script.
  if (c == 0x30FC || c == 0xFF70 || (c >= 0x3099 && c <= 0x309C)) return CharKind::Unspaced;
  if (!is_word_character(c)) return CharKind::Standalone;
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
      return CharKind::Unspaced;
    case USCRIPT_HAN:  // outside the dictionary's range: alone, as they always were
      return CharKind::Standalone;
    default:
      break;
  }
  const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
  if ((category & (U_GC_L_MASK | U_GC_ND_MASK)) != 0 || is_combining_mark(c))
    return CharKind::Letter;
  return CharKind::Standalone;
}

// The end of the run of characters from `pos` that `accept` takes (given each character
// and its kind).
template <class Accept>
size_t run_end(std::string_view text, size_t pos, Accept&& accept) {
  while (pos < text.size()) {
    size_t next = pos;
    const char32_t c = utf8::next(text, next);
    if (!accept(c, kind_of(c))) break;
    pos = next;
  }
  return pos;
}

// Cuts a run of an unspaced script into the words of the word breaker's dictionaries.
void cut_unspaced(std::string_view run, std::vector<std::string_view>& tokens) {
  size_t from = 0;
  for (size_t to : word_boundaries(run)) {
    if (to > from) tokens.push_back(run.substr(from, to - from));
    from = to;
  }
  if (run.size() > from) tokens.push_back(run.substr(from));
}

std::optional<fs::path> executable_share_dictionary() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path().parent_path() / "share" / "quillmere" / "jieba" / "dict.txt";
}

fs::path find_dictionary() {
  std::error_code ec;
  fs::path builtin = QUILLMERE_JIEBA_DICT;
  if (fs::is_regular_file(builtin, ec)) return builtin;
  if (auto shared = executable_share_dictionary(); shared && fs::is_regular_file(*shared, ec)) {
    return *shared;
  }
  return {};
}

// log(1 / total frequency): the weight of a character the dictionary does not know.
double unknown_char_weight(const fs::path& dictionary) {
  std::ifstream in(dictionary);
  double total = 0;
  for (std::string line; std::getline(in, line);) {
    auto first = line.find(' ');
    if (first == std::string::npos) continue;
    total += std::strtod(line.c_str() + first + 1, nullptr);
  }
  return total > 0 ? -std::log(total) : 0.0;
}

class Segmenter {
 public:
  Segmenter() : path_(find_dictionary()) {
    if (path_.empty()) {
      spdlog::error(
          "Chinese dictionary not found at {} nor in the installation's share folder; every "
          "Chinese character is indexed as a word of its own. Install the python3-jieba "
          "package to fix this.",
          QUILLMERE_JIEBA_DICT);
      return;
    }
    try {
      trie_ = std::make_unique<cppjieba::DictTrie>(path_.string());
      unknown_weight_ = unknown_char_weight(path_);
    } catch (const std::exception& e) {
      spdlog::error("could not load the Chinese dictionary {}: {}", path_.string(), e.what());
      trie_.reset();
    }
  }

  const fs::path& path() const { return path_; }

  void segment(std::string_view text, std::vector<std::string_view>& tokens) const {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t start = pos;
      char32_t c = utf8::next(text, pos);
      switch (kind_of(c)) {
        case CharKind::Chinese:
        case CharKind::Letter: {
          // Whether the run holds a letter, and whether it holds only letters and ASCII
          // letters and digits, which makes it one word.
          bool has_letter = false, only_letters = true;
          size_t end = run_end(text, start, [&](char32_t c, CharKind k) {
            has_letter = has_letter || k == CharKind::Letter;
            only_letters = only_letters && (k == CharKind::Letter || is_ascii_alnum(c));
            return k == CharKind::Chinese || k == CharKind::Letter;
          });
          const std::string_view run = text.substr(start, end - start);
          if (!has_letter) {
            cut_block(run, tokens);
          } else if (only_letters) {
            tokens.push_back(run);
          } else {
            cut_mixed(run, tokens);
          }
          pos = end;
          break;
        }
        case CharKind::Unspaced: {
          size_t end =
              run_end(text, start, [](char32_t, CharKind k) { return k == CharKind::Unspaced; });
          cut_unspaced(text.substr(start, end - start), tokens);
          pos = end;
          break;
        }
        case CharKind::Standalone:
          if (c == '\r' && pos < text.size() && text[pos] == '\n') pos += 1;  // CR LF: one token
          tokens.push_back(text.substr(start, pos - start));
          break;
      }
    }
  }

 private:
  // A run of Chinese-dictionary characters and letters, with a letter: the Chinese stretches are
  // cut with the dictionary and every letter comes out alone, as the dictionary segmenter does;
  // then neighbouring tokens made only of letters and ASCII letters and digits are joined into one
  // word when one of them holds a letter ("Pr" "ü" "fung" becomes "Prüfung"). Tokens with a Chinese
  // character or a sign are never joined, so Chinese words stay as they were.
  void cut_mixed(std::string_view run, std::vector<std::string_view>& tokens) const {
    const size_t first = tokens.size();
    size_t chinese_from = std::string_view::npos;
    for (size_t pos = 0; pos < run.size();) {
      const size_t start = pos;
      if (kind_of(utf8::next(run, pos)) == CharKind::Chinese) {
        if (chinese_from == std::string_view::npos) chinese_from = start;
        continue;
      }
      if (chinese_from != std::string_view::npos)
        cut_block(run.substr(chinese_from, start - chinese_from), tokens);
      chinese_from = std::string_view::npos;
      tokens.push_back(run.substr(start, pos - start));
    }
    if (chinese_from != std::string_view::npos) cut_block(run.substr(chinese_from), tokens);
    join_letter_words(tokens, first);
  }

  // Joins the neighbouring word tokens from `first` on as cut_mixed says.
  static void join_letter_words(std::vector<std::string_view>& tokens, size_t first) {
    size_t out = first;
    for (size_t i = first; i < tokens.size();) {
      const WordShape shape = shape_of(tokens[i]);
      size_t end = i + 1;
      bool has_letter = shape == WordShape::Letters;
      if (shape != WordShape::Other) {
        while (end < tokens.size()) {
          const WordShape next = shape_of(tokens[end]);
          if (next == WordShape::Other) break;
          has_letter = has_letter || next == WordShape::Letters;
          ++end;
        }
      }
      if (!has_letter) {
        while (i < end) tokens[out++] = tokens[i++];
        continue;
      }
      const std::string_view& last = tokens[end - 1];
      tokens[out++] = std::string_view(
          tokens[i].data(), static_cast<size_t>(last.data() + last.size() - tokens[i].data()));
      i = end;
    }
    tokens.resize(out);
  }

  enum class WordShape {
    AsciiWord,  // ASCII letters and digits only
    Letters,    // letters of other scripts, with ASCII letters and digits or without
    Other,
  };

  static WordShape shape_of(std::string_view token) {
    bool letters = false;
    for (size_t pos = 0; pos < token.size();) {
      const char32_t c = utf8::next(token, pos);
      if (is_ascii_alnum(c)) continue;
      if (kind_of(c) != CharKind::Letter) return WordShape::Other;
      letters = true;
    }
    return letters ? WordShape::Letters : WordShape::AsciiWord;
  }

  // Most probable dictionary path through one block; single ASCII letters and digits
  // that come out alone are merged back into runs.
  void cut_block(std::string_view block, std::vector<std::string_view>& tokens) const {
    cppjieba::RuneStrArray runes;
    for (size_t pos = 0; pos < block.size();) {
      size_t start = pos;
      char32_t c = utf8::next(block, pos);
      runes.push_back(
          cppjieba::RuneStr(c, static_cast<uint32_t>(start), static_cast<uint32_t>(pos - start)));
    }
    size_t n = runes.size();
    std::vector<size_t> word_end(n);  // exclusive end (in runes) of the best word at i
    if (trie_) {
      std::vector<cppjieba::Dag> dags;
      trie_->Find(runes.begin(), runes.end(), dags);
      std::vector<double> best(n + 1, 0.0);
      for (size_t i = n; i-- > 0;) {
        double top = -INFINITY;
        for (const auto& [last, unit] : dags[i].nexts) {
          double score = (unit ? unit->weight : unknown_weight_) + best[last + 1];
          if (score >= top) {  // ties go to the longer word
            top = score;
            word_end[i] = last + 1;
          }
        }
        best[i] = top;
      }
    } else {
      for (size_t i = 0; i < n; ++i) word_end[i] = i + 1;
    }

    auto bytes = [&](size_t from, size_t to) {
      size_t begin = runes[from].offset;
      size_t end = to < n ? runes[to].offset : block.size();
      return block.substr(begin, end - begin);
    };
    std::optional<size_t> run_start;
    for (size_t i = 0; i < n;) {
      size_t end = word_end[i];
      bool single_alnum = end == i + 1 && is_ascii_alnum(runes[i].rune);
      if (single_alnum) {
        if (!run_start) run_start = i;
      } else {
        if (run_start) tokens.push_back(bytes(*run_start, i));
        run_start.reset();
        tokens.push_back(bytes(i, end));
      }
      i = end;
    }
    if (run_start) tokens.push_back(bytes(*run_start, n));
  }

  fs::path path_;
  std::unique_ptr<cppjieba::DictTrie> trie_;
  double unknown_weight_ = 0.0;
};

const Segmenter& segmenter() {
  static const Segmenter instance;  // built once; concurrent first callers wait
  return instance;
}

}  // namespace

void load_segmenter() {
  (void)segmenter();
}

const std::filesystem::path& segmenter_dictionary_path() {
  return segmenter().path();
}

std::string segment_words(std::string_view text) {
  std::string valid;
  if (!utf8::is_valid(text)) {
    valid = utf8::to_valid_lossy(text);
    text = valid;
  }
  std::vector<std::string_view> tokens;
  segmenter().segment(text, tokens);
  std::string out;
  out.reserve(text.size() + tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ' ';
    out += tokens[i];
  }
  return out;
}

}  // namespace quillmere::text
