// How an answer is written as JSON for a front end: the compact writer's pieces and the
// source cards.
#pragma once

#include "services/answer_json.hpp"
#include "services/answer_sources.hpp"

namespace quillmere::engine {

namespace json_text = services::json_text;
using services::SourceDto;

}  // namespace quillmere::engine
