/*
 * Unpacks entries of an in-memory ZIP archive through libzip, under caps on the entry count, one
 * entry's size and the running total. `open` copies the bytes, opens a read-only handle over the
 * copy and checks the entry count; the handle then belongs to one ZipArchive at a time. Callers
 * turn a name into an index with `find` and pass it to `read` or `read_text`. Both add to
 * `bytes_read_`, so what one read may unpack depends on the reads before it.
 */
#include "convert/zip_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace quillmere::convert {

// Lives behind a pointer so that moving a ZipArchive leaves the bytes where libzip's buffer
// pointer expects them; a short string held directly would move with the object.
struct ZipArchive::Source {
  std::string bytes;  // libzip reads from this copy for the archive's whole life
};

namespace {

std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  return text;
}

std::string archive_error(::zip* archive) {
  return zip_strerror(archive);
}

}  // namespace

ZipArchive::ZipArchive(std::unique_ptr<Source> source, ::zip* archive, ZipLimits limits)
    : source_(std::move(source)), archive_(archive), limits_(limits) {}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : source_(std::move(other.source_)),
      archive_(std::exchange(other.archive_, nullptr)),
      limits_(other.limits_),
      bytes_read_(other.bytes_read_) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    // The old handle goes first, while the bytes it reads from are still alive in `source_`.
    if (archive_) zip_discard(archive_);
    source_ = std::move(other.source_);
    archive_ = std::exchange(other.archive_, nullptr);
    limits_ = other.limits_;
    bytes_read_ = other.bytes_read_;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

Result<ZipArchive> ZipArchive::open(std::string_view bytes, const ZipLimits& limits) {
  auto source = std::make_unique<Source>(Source{std::string(bytes)});
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays owned by `source`.
  zip_source_t* zip_source =
      zip_source_buffer_create(source->bytes.data(), source->bytes.size(), 0, &error);
  if (!zip_source) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(Error::invalid(text));
  }
  ::zip* archive = zip_open_from_source(zip_source, ZIP_RDONLY, &error);
  if (!archive) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    // zip_open_from_source takes over the source only on success, so a failed open must free it
    // here.
    zip_source_free(zip_source);
    return fail(Error::invalid(text));
  }
  zip_error_fini(&error);
  zip_int64_t entries = zip_get_num_entries(archive, 0);
  if (entries < 0 || static_cast<uint64_t>(entries) > limits.max_entries) {
    zip_discard(archive);
    return fail(Error::invalid(fmt::format("the archive holds {} entries, more than the {} allowed",
                                           entries, limits.max_entries)));
  }
  return ZipArchive(std::move(source), archive, limits);
}

uint64_t ZipArchive::entry_count() const {
  zip_int64_t entries = zip_get_num_entries(archive_, 0);
  return entries < 0 ? 0 : static_cast<uint64_t>(entries);
}

Result<std::string> ZipArchive::name(uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (!name) return fail(Error::invalid(archive_error(archive_)));
  return std::string(name);
}

std::optional<uint64_t> ZipArchive::find(std::string_view name) const {
  // Raw stored bytes are tried first, then decoded names, so an entry stored in code page 437 can
  // also be found by its UTF-8 text.
  zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) {
    index = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_GUESS);
  }
  if (index < 0) return std::nullopt;
  return static_cast<uint64_t>(index);
}

Result<std::string> ZipArchive::read(uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0) {
    return fail(Error::invalid(archive_error(archive_)));
  }
  const uint64_t entry_cap = limits_.max_entry_bytes;
  // With the default limits and 200 MiB already read, 56 MiB are left, so a 100 MiB entry fails
  // although it is under the 128 MiB entry cap. The comparison keeps the unsigned subtraction from
  // wrapping.
  const uint64_t total_left =
      limits_.max_total_bytes > bytes_read_ ? limits_.max_total_bytes - bytes_read_ : 0;
  auto too_large = [&] {
    return fail(Error::invalid(fmt::format(
        "the entry unpacks to more than {} MiB (entry limit {} MiB, archive limit {} MiB); the "
        "archive may be damaged or a ZIP bomb",
        std::min(entry_cap, total_left) >> 20, entry_cap >> 20, limits_.max_total_bytes >> 20)));
  };
  // A declared size over a limit fails before anything is inflated, which also bounds the reserve
  // below.
  if ((stat.valid & ZIP_STAT_SIZE) && (stat.size > entry_cap || stat.size > total_left)) {
    return too_large();
  }
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return fail(Error::invalid(archive_error(archive_)));
  std::string data;
  if (stat.valid & ZIP_STAT_SIZE) data.reserve(stat.size);
  char buffer[64 * 1024];
  while (true) {
    zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) {
      // The text is copied before zip_fclose frees the file and its error.
      std::string text = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      return fail(Error::invalid(text));
    }
    if (got == 0) break;
    // Tested before the append, so `data` stays within the smaller limit even when no size was
    // declared.
    if (data.size() + static_cast<uint64_t>(got) > std::min(entry_cap, total_left)) {
      zip_fclose(file);
      return too_large();
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  zip_fclose(file);
  bytes_read_ += data.size();
  return data;
}

Result<std::string> ZipArchive::read_text(uint64_t index) {
  auto data = read(index);
  if (!data) return data;
  if (!text::utf8::is_valid(*data)) return fail(Error::invalid("invalid UTF-8 in the entry"));
  return data;
}

}  // namespace quillmere::convert
