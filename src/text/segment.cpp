#include "text/segment.hpp"

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>
#include <cppjieba/DictTrie.hpp>

#include "text/utf8.hpp"

#ifndef QUILLMERE_JIEBA_DICT
#define QUILLMERE_JIEBA_DICT "/usr/lib/python3/dist-packages/jieba/dict.txt"
#endif

namespace quillmere::text {
namespace {

namespace fs = std::filesystem;

// Characters that the segmenter cuts with the dictionary; every other character is a
// token of its own, except a CR LF pair, which stays one token.
bool is_word_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FD5) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '#' || c == '&' || c == '.' || c == '_' ||
         c == '%' || c == '-';
}

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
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
      if (is_word_char(c)) {
        size_t end = pos;
        while (end < text.size()) {
          size_t next = end;
          if (!is_word_char(utf8::next(text, next))) break;
          end = next;
        }
        cut_block(text.substr(start, end - start), tokens);
        pos = end;
      } else if (c == '\r' && pos < text.size() && text[pos] == '\n') {
        tokens.push_back(text.substr(start, 2));
        pos += 1;
      } else {
        tokens.push_back(text.substr(start, pos - start));
      }
    }
  }

 private:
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
