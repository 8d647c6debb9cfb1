/*
 * Asks the model a second time with chunks of the best hit's whole document as evidence, and
 * decides which of the two answers stands. The checks before the call return without touching the
 * answer. Once the call is made its tokens may count, but the text, sources and time change only
 * if the second answer is kept.
 */
#include <algorithm>

#include "config/config.hpp"
#include "prompt/insufficient_evidence.hpp"
#include "retrieval/context.hpp"
#include "services/chat_service/answer_steps.hpp"
#include "services/chat_service/chat_service.hpp"
#include "storage/sqlite/documents.hpp"

namespace quillmere::services::chat_service {
namespace {

constexpr size_t kMaxDocumentChunks = 40;
constexpr size_t kMinDocumentBudget = 12000;

// The first chunks of the best hit's document in text order; empty when it cannot be read.
std::vector<retrieval::SearchHit> document_hits(const storage::sqlite::DbPool& pool,
                                                std::string_view doc_id) {
  std::vector<retrieval::SearchHit> hits;
  auto rows = storage::sqlite::document_chunks(pool, doc_id);
  // A failed read looks like an empty document, which the caller's size check then turns away.
  if (!rows) return hits;
  for (const auto& row : *rows) hits.push_back(retrieval::SearchHit::from_row(row));
  return hits;
}

}  // namespace

bool source_order_less(const retrieval::SearchHit& a, const retrieval::SearchHit& b) {
  if (a.source_path != b.source_path) return a.source_path < b.source_path;
  return a.start_char < b.start_char;  // an absent offset orders before any present one
}

void whole_document_retry(const ChatParts& parts, const retrieval::RetrievalOutcome& outcome,
                          const FirstAnswer& first, prompt::citation::CitationCheck& check,
                          ChatAnswer& answer) {
  if (outcome.hits.empty()) return;
  const size_t known_sources = outcome.context.sources.size();
  std::vector<retrieval::SearchHit> hits = document_hits(parts.pool, outcome.hits.front().doc_id);
  // With 5 sources in the first context, the document needs at least 6 chunks to be tried.
  if (hits.size() <= known_sources) return;
  // The cut comes before the sort, so the order in which the chunks were read decides which 40
  // stay.
  if (hits.size() > kMaxDocumentChunks) hits.resize(kMaxDocumentChunks);
  std::stable_sort(hits.begin(), hits.end(), source_order_less);

  const retrieval::ContextOptions options{
      std::max(parts.config.context_max_tokens, kMinDocumentBudget),
      parts.config.embed_title_chars};
  retrieval::EvidenceContext context = retrieval::build_context(hits, options);
  // Checked again because the context built from the chunks may hold fewer sources than there were
  // chunks.
  if (context.sources.size() <= known_sources) return;

  providers::ChatRequest request =
      answer_request(parts.config, first.intent, first.lang, first.question, context.text,
                     retrieval::EvidenceStatus::Found, first.hint);
  request.cancel = first.cancel;
  const auto start = Clock::now();
  // The second call's tokens are spent whether or not its answer is kept.
  auto completion = call_model(first.client, std::move(request), nullptr, answer.usage);
  const uint64_t second_ms = elapsed_ms(start);
  if (!completion) return;

  prompt::citation::CitationCheck second = check_citations(completion->text, context.sources);
  // If the first answer cited 1 source, a second one that still says the evidence is insufficient
  // is kept with 2 citations and dropped with 1.
  if (prompt::says_insufficient(second.text) && second.cited.size() <= check.cited.size()) return;

  // These must change together: the check was made against the new sources, and the context is the
  // text they number.
  check = std::move(second);
  answer.sources = std::move(context.sources);
  answer.context = std::move(context.text);
  answer.llm_ms = answer.llm_ms.value_or(0) + second_ms;
}

}  // namespace quillmere::services::chat_service
