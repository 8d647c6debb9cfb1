// The span check: do the stored chunk offsets still cut each chunk's text out of its note?
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "doctor/doctor.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::doctor {

// Pushes the "chunk spans match source" line, or nothing when the active chunks cannot be
// read or there are none.
void check_chunk_spans(std::vector<DoctorCheck>& checks, const storage::sqlite::DbPool& pool,
                       const std::filesystem::path& vault);

}  // namespace quillmere::doctor
