/*
 * Decides where the data folder's lock file lies, takes it with retries and words the error when a
 * writer cannot start. Callers pass the path from the first function to the second, and the busy
 * flag of its failure picks the text in the third.
 */
#include "engine/writer_lock.hpp"

#include <chrono>

#include <fmt/format.h>

namespace quillmere::engine {
namespace {

namespace fs = std::filesystem;
using files::FolderLock;

}  // namespace

fs::path data_folder_lock_file(const fs::path& text_index_path) {
  fs::path folder = fs::absolute(text_index_path).lexically_normal();
  // A trailing slash leaves an empty last component: "/data/bm25/" becomes "/data/bm25" here, so
  // both spellings give "/data/bm25.writer.lock" and exclude each other.
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + ".writer.lock");
}

std::expected<FolderLock, LockFailure> acquire_writer_lock(const fs::path& lock_file,
                                                           files::LockRetry retry) {
  std::error_code ec;
  // Opening the lock file can create the file itself but not its parent folders.
  fs::create_directories(lock_file.parent_path(), ec);
  if (ec) {
    return std::unexpected(
        LockFailure{false, false, Error::io(lock_file.parent_path(), ec).to_string()});
  }
  auto lock = files::acquire_with_retries(lock_file, retry);
  // Only a busy failure gets the waiting time added, "after 2 seconds" with the default retry.
  if (lock || !lock.error().busy) return lock;
  return std::unexpected(LockFailure{true, false,
                                     fmt::format("the writer lock was still held after {}: {}",
                                                 retry.patience_text(), lock.error().reason)});
}

Error writer_unavailable(std::string_view operation, bool lock_busy, const std::string& cause) {
  if (lock_busy) {
    return Error::index(fmt::format("{} needs a writable BM25 index but the directory lock is "
                                    "held (is the desktop app running? quit it and retry): {}",
                                    operation, cause))
        .as_busy();
  }
  return Error::index(
      fmt::format("{} could not open the BM25 index for writing: {}", operation, cause));
}

}  // namespace quillmere::engine
