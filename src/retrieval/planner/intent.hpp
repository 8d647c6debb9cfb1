// The planner's reading of a question and the grade of the evidence behind an answer, as
// retrieval names them. They are defined with the domain's enumerations so that the
// configuration below retrieval can name them too.
#pragma once

#include "domain/enums.hpp"

namespace quillmere::retrieval {

using domain::debug_name;
using domain::EvidenceStatus;
using domain::intent_label;
using domain::parse_evidence_status;
using domain::QueryIntent;
using domain::to_string;

}  // namespace quillmere::retrieval
