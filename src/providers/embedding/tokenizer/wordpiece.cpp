/*
 * Builds a WordPiece tokenizer from a plain vocabulary list or a tokenizer.json and turns text
 * into ids with it. Both readers end in the same factory, which looks up the special tokens before
 * an object exists, so a constructed tokenizer has their ids at hand. Tokenizing lets the basic
 * tokenizer find the words and then covers each one greedily with vocabulary pieces.
 */
#include "providers/embedding/tokenizer/wordpiece.hpp"

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace quillmere::providers::embedding::tokenizer {
namespace {

Result<int64_t> required_id(const Vocabulary& vocabulary, const std::string& token) {
  auto it = vocabulary.find(token);
  if (it == vocabulary.end())
    return fail(Error::provider(fmt::format("the vocabulary has no {} token", token)));
  return it->second;
}

}  // namespace

Result<std::unique_ptr<WordPieceTokenizer>> WordPieceTokenizer::create(Vocabulary vocabulary,
                                                                       WordPieceSettings settings) {
  auto unk = required_id(vocabulary, settings.unk_token);
  auto cls = required_id(vocabulary, "[CLS]");
  auto sep = required_id(vocabulary, "[SEP]");
  auto pad = required_id(vocabulary, "[PAD]");
  // Tested before the ids are dereferenced below; with several tokens missing, the error names the
  // first in this order.
  for (const auto* id : {&unk, &cls, &sep, &pad})
    if (!id->has_value()) return fail(id->error());
  SpecialTokens special{.cls = *cls, .sep = *sep, .pad = *pad, .xlmr_pairs = false};
  return std::unique_ptr<WordPieceTokenizer>(
      new WordPieceTokenizer(std::move(vocabulary), std::move(settings), special, *unk));
}

Result<std::unique_ptr<WordPieceTokenizer>> WordPieceTokenizer::from_vocab_txt(
    const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(Error::provider(fmt::format("cannot read {}", display_path(file))));
  Vocabulary vocabulary;
  std::string line;
  // The id advances on blank lines too, which keeps later tokens on their line numbers. For a
  // repeated token emplace keeps the first id.
  for (int64_t id = 0; std::getline(in, line); ++id) {
    // The file is opened in binary mode, so CRLF line ends leave a carriage return that would make
    // lookups miss.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    vocabulary.emplace(line, id);
  }
  return create(std::move(vocabulary), WordPieceSettings{});
}

Result<std::unique_ptr<WordPieceTokenizer>> WordPieceTokenizer::from_tokenizer_json(
    const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(Error::provider(fmt::format("cannot read {}", display_path(file))));
  // Malformed JSON, a missing model or vocab and values of the wrong type all throw from the
  // library and end in the one parse error below.
  try {
    const nlohmann::json doc = nlohmann::json::parse(in);
    const nlohmann::json& model = doc.at("model");
    if (model.value("type", "") != "WordPiece") {
      return fail(Error::provider(fmt::format(
          "{} describes a {} model; only WordPiece is read from tokenizer.json (XLM-R models "
          "need sentencepiece.bpe.model next to it)",
          display_path(file), model.value("type", "unknown"))));
    }
    // The built-in defaults serve as fallbacks for keys the file leaves out.
    WordPieceSettings settings;
    settings.unk_token = model.value("unk_token", settings.unk_token);
    settings.continuing_prefix =
        model.value("continuing_subword_prefix", settings.continuing_prefix);
    settings.max_input_chars_per_word =
        model.value("max_input_chars_per_word", settings.max_input_chars_per_word);
    const nlohmann::json& normalizer = doc.value("normalizer", nlohmann::json());
    // With no normalizer, or one of another type, the basic options keep their defaults, which are
    // all on.
    if (normalizer.is_object() && normalizer.value("type", "") == "BertNormalizer") {
      BasicOptions& basic = settings.basic;
      basic.clean_text = normalizer.value("clean_text", true);
      basic.split_cjk = normalizer.value("handle_chinese_chars", true);
      basic.lowercase = normalizer.value("lowercase", true);
      const nlohmann::json& strip = normalizer.value("strip_accents", nlohmann::json());
      // When the setting is null or absent, accent stripping follows lower-casing.
      basic.strip_accents = strip.is_boolean() ? strip.get<bool>() : basic.lowercase;
    }
    Vocabulary vocabulary;
    for (const auto& [token, id] : model.at("vocab").items())
      vocabulary.emplace(token, id.get<int64_t>());
    return create(std::move(vocabulary), std::move(settings));
  } catch (const nlohmann::json::exception& e) {
    return fail(Error::provider(fmt::format("cannot parse {}: {}", display_path(file), e.what())));
  }
}

std::vector<int64_t> WordPieceTokenizer::tokenize(std::string_view text, size_t limit) const {
  std::vector<int64_t> ids;
  basic_tokenize(text, settings_.basic, [&](std::string_view word) {
    // The scan cannot be stopped from inside the callback, so words past the limit are just
    // ignored. The last accepted word may overshoot by several pieces, which the resize below
    // trims.
    if (ids.size() < limit) add_word(word, ids);
  });
  if (ids.size() > limit) ids.resize(limit);
  return ids;
}

void WordPieceTokenizer::add_word(std::string_view word, std::vector<int64_t>& out) const {
  const size_t max_chars = settings_.max_input_chars_per_word;
  // A word never has more characters than bytes, so the cheap byte test spares most words the
  // character count.
  if (word.size() > max_chars && text::utf8::char_count(word) > max_chars) {
    out.push_back(unk_);
    return;
  }
  // Remembers where this word's pieces begin, so that they can be taken back.
  const size_t mark = out.size();
  std::string candidate;
  // With "play" and "##ing" in the vocabulary, "playing" is tried whole, then shortened to "play",
  // which matches; the rest is looked up as "##ing".
  for (size_t start = 0; start < word.size();) {
    // Longest piece first; ends step back one character at a time.
    size_t end = word.size();
    int64_t found = -1;
    while (end > start) {
      const std::string_view piece = word.substr(start, end - start);
      Vocabulary::const_iterator it;
      if (start == 0) {
        it = vocabulary_.find(piece);
      } else {
        candidate.assign(settings_.continuing_prefix).append(piece);
        it = vocabulary_.find(candidate);
      }
      if (it != vocabulary_.end()) {
        found = it->second;
        break;
      }
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so the end skips over them and a
      // piece never stops inside a character.
      do --end;
      while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80);
    }
    if (found < 0) {
      // One uncovered stretch makes the whole word unknown: the pieces already added are removed
      // and a single unknown id replaces them.
      out.resize(mark);
      out.push_back(unk_);
      return;
    }
    out.push_back(found);
    start = end;
  }
}

}  // namespace quillmere::providers::embedding::tokenizer
