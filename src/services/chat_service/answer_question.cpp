/*
 * Takes one question through retrieval, the evidence gate, the model call and the citation check,
 * filling a single ChatAnswer on the way. The retrieval results go into the answer before any
 * decision, so an early return after that still carries the sources and context. Until the model
 * call starts, a failed retrieval or a stop request is returned as an error; from then on a failed
 * call becomes an LlmError answer. The client is picked by the intent that retrieval planned, so
 * it cannot be chosen earlier.
 */
#include "config/config.hpp"
#include "prompt/answer_language.hpp"
#include "prompt/glossary.hpp"
#include "prompt/insufficient_evidence.hpp"
#include "services/chat_service/answer_steps.hpp"
#include "services/chat_service/chat_service.hpp"

namespace quillmere::services::chat_service {
namespace {

using retrieval::EvidenceStatus;
using retrieval::RetrievalOutcome;

constexpr std::string_view kRefusalEnglish =
    "I couldn't find enough evidence in your knowledge base to answer this question.";
constexpr std::string_view kRefusalChinese = "我没有在你的知识库里找到足够依据来回答这个问题。";
constexpr std::string_view kNoModelReason =
    "LLM is not configured; returning retrieval results and sources only";
constexpr std::string_view kCallFailedReason = "the LLM call failed; degraded to retrieval results";

// Copies instead of moving, because ask still reads the outcome's plan, context and hits
// afterwards. Every source starts as uncited, which is the final state for an answer without a
// model text; a refusal clears the list and the citation check replaces it.
void take_outcome(ChatAnswer& answer, const RetrievalOutcome& outcome) {
  answer.status = outcome.evidence;
  answer.plan = outcome.plan;
  answer.counters = outcome.counters;
  answer.sources = outcome.context.sources;
  answer.context = outcome.context.text;
  answer.uncited.clear();
  for (const auto& source : answer.sources) answer.uncited.push_back(source.source_id);
}

// Fact and evolution questions go to the fast client first, the others to the main one.
const providers::LlmProvider* choose_client(retrieval::QueryIntent intent, const ChatParts& parts) {
  const bool quick =
      intent == retrieval::QueryIntent::Fact || intent == retrieval::QueryIntent::Evolution;
  const providers::LlmProviderPtr& first = quick ? parts.fast_llm : parts.main_llm;
  const providers::LlmProviderPtr& second = quick ? parts.main_llm : parts.fast_llm;
  // With one client configured it serves every intent: a Fact question without a fast client goes
  // to the main one. The result is null only when both are null, and it is borrowed from `parts`.
  return first ? first.get() : second.get();
}

}  // namespace

std::string_view to_string(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::Answered:
      return "answered";
    case AnswerKind::Refused:
      return "refused";
    case AnswerKind::RetrievalOnly:
      return "retrieval_only";
    case AnswerKind::LlmError:
      return "llm_error";
  }
  return "retrieval_only";
}

Result<ChatAnswer> ask(const ChatParts& parts, std::string_view question,
                       std::span<const float> embedding, const AskOptions& options) {
  // A fast client alone does not get past a recorded credential error. The test comes first, so no
  // retrieval is spent on such a question.
  if (!parts.main_llm && parts.config.llm_api_key_error)
    return fail(Error::config(*parts.config.llm_api_key_error));

  const auto start = Clock::now();
  const prompt::GlossaryHint glossary = prompt::glossary_hint(question);
  // Retrieval searches with the glossary's query, while the model later gets the question as asked
  // plus the glossary hint.
  auto retrieved = retrieval::two_hop::second_hop(
      {parts.retrieve, parts.pool, parts.config, parts.embedder.get()},
      retrieval_request(options, true), glossary.query, embedding);
  if (!retrieved) return fail(std::move(retrieved.error()));

  ChatAnswer answer;
  // Taken before semantic_retry, so the time of that extra retrieval is not part of the figure.
  answer.retrieval_ms = elapsed_ms(start);
  answer.question = std::string(question);
  const RetrievalOutcome outcome =
      semantic_retry(parts, question, glossary.query, std::move(*retrieved), options);
  take_outcome(answer, outcome);

  const std::optional<std::string_view> lang =
      options.lang ? std::optional<std::string_view>(*options.lang) : std::nullopt;
  const bool has_sources = !outcome.context.sources.empty();
  // Only the answer's status is raised to WeakEvidence. `outcome.evidence` stays NoEvidence, and
  // that is the grade the prompt gets and the one that rules out the whole-document retry below.
  if (outcome.evidence == EvidenceStatus::NoEvidence && options.relaxed && has_sources) {
    answer.status = EvidenceStatus::WeakEvidence;
  } else if (outcome.evidence == EvidenceStatus::NoEvidence || !has_sources) {
    // An outcome without sources is refused whatever its grade, even for a relaxed question.
    answer.kind = AnswerKind::Refused;
    answer.answer = prompt::is_english(lang) ? kRefusalEnglish : kRefusalChinese;
    answer.uncited.clear();
    return answer;
  }

  const providers::LlmProvider* client = choose_client(outcome.plan.intent, parts);
  if (client == nullptr) {
    // The kind is still its default, RetrievalOnly, so only the reason has to be set.
    answer.degrade_reason = std::string(kNoModelReason);
    return answer;
  }
  // Set before the call, so an LlmError answer also names the client that failed.
  answer.llm_provider = std::string(client->provider_name());
  answer.llm_model = std::string(client->model());

  providers::ChatRequest request =
      answer_request(parts.config, outcome.plan.intent, lang, question, outcome.context.text,
                     outcome.evidence, glossary.hint);
  request.cancel = options.cancel;
  // Last point where a stop ends the question with an error; one that makes the call itself fail
  // gives an LlmError answer.
  if (options.cancel.stop_requested()) return fail(cancelled_error());
  const auto call_start = Clock::now();
  auto completion = call_model(*client, std::move(request), options.stream_sink, answer.usage);
  // Recorded for failed calls too; the whole-document retry adds to it.
  answer.llm_ms = elapsed_ms(call_start);
  if (!completion) {
    answer.kind = AnswerKind::LlmError;
    answer.error = completion.error().to_string();
    answer.degrade_reason = std::string(kCallFailedReason);
    return answer;
  }

  prompt::citation::CitationCheck check = check_citations(completion->text, answer.sources);
  // A streamed answer is not asked again: its reader has already seen it fragment by
  // fragment, and a stream cannot take back what it sent, so a second answer could only
  // contradict the text on the screen. The window's question therefore keeps its first
  // answer where an agent's (never streamed) may get the whole-document one.
  if (!options.stream_sink && outcome.evidence == EvidenceStatus::Found &&
      prompt::says_insufficient(check.text) && !outcome.hits.empty()) {
    whole_document_retry(
        parts, outcome,
        FirstAnswer{*client, outcome.plan.intent, lang, question, glossary.hint, options.cancel},
        check, answer);
  }

  // The retry swaps `check` and the answer's sources together, so the lists moved here match the
  // sources whichever answer was kept.
  answer.kind = AnswerKind::Answered;
  answer.answer = std::move(check.text);
  answer.cited = std::move(check.cited);
  answer.invalid_citations = std::move(check.invalid);
  answer.uncited = std::move(check.uncited);
  return answer;
}

}  // namespace quillmere::services::chat_service
