/*
 * Checks how an error is worded, classified and handed on. Kind, message, reason and display text
 * are separate: because and as_busy set the reason, prefixed and shown_as set the display text,
 * and the tests check that each leaves the rest alone. The last test carries an error out of
 * another thread inside a Result.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillmere {
namespace {

TEST(Error, DisplayPrefixes) {
  EXPECT_EQ(Error::config("no vault").to_string(), "Config error: no vault");
  EXPECT_EQ(Error::storage("disk I/O error").to_string(), "Storage error: disk I/O error");
  EXPECT_EQ(Error::migrate("checksum").to_string(), "Migration failed: checksum");
  EXPECT_EQ(Error::invalid("").to_string(), "Invalid data: ");
  EXPECT_EQ(Error::provider("x").to_string(), "Provider error: x");
  EXPECT_EQ(Error::index("y").to_string(), "Index error: y");
  // An I/O error shows its path and the system's text for the code, and keeps that code as its
  // cause.
  auto io = Error::io("/data/folder", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.to_string(), "I/O error (/data/folder): Permission denied");
  EXPECT_TRUE(io.has_cause());
  EXPECT_FALSE(Error::invalid("x").has_cause());
  EXPECT_NE(io.debug_string().find("path: \"/data/folder\""), std::string::npos);
}

// A reason changes what callers do, never what the error says.
TEST(Error, AReasonKeepsTheKindAndTheText) {
  const Error plain = Error::config("no text extracted");
  EXPECT_EQ(plain.reason(), ErrorReason::Unspecified);
  EXPECT_FALSE(plain.is_busy());
  const Error document = plain.because(ErrorReason::UnusableDocument);
  EXPECT_EQ(document.kind(), ErrorKind::Config);
  EXPECT_EQ(document.to_string(), "Config error: no text extracted");
  EXPECT_EQ(document.reason(), ErrorReason::UnusableDocument);
  // Only the Busy reason makes an error busy; having some other reason doesn't.
  EXPECT_FALSE(document.is_busy());
  const Error busy = Error::index("the directory lock is held").as_busy();
  EXPECT_TRUE(busy.is_busy());
  EXPECT_EQ(busy.reason(), ErrorReason::Busy);
  EXPECT_EQ(busy.to_string(), "Index error: the directory lock is held");
}

// An edge's own wording replaces the display text only; what callers act on stays.
TEST(Error, ShownAsRewordsOnlyTheDisplayText) {
  const Error busy = Error::index("lock held").as_busy();
  const Error worded = busy.prefixed("ingest failed: ");
  EXPECT_EQ(worded.to_string(), "ingest failed: Index error: lock held");
  EXPECT_EQ(worded.kind(), ErrorKind::Index);
  EXPECT_EQ(worded.message(), "lock held");
  EXPECT_TRUE(worded.is_busy());
  // The replaced wording survives a later change of reason, whereas shown_as drops the earlier
  // prefix along with the rest.
  EXPECT_EQ(worded.because(ErrorReason::UnusableDocument).to_string(), worded.to_string());
  EXPECT_EQ(worded.shown_as("other").to_string(), "other");
  // The kind is Invalid, yet the text appears without the usual "Invalid data: " prefix.
  const Error own = fail_shown("path must not be empty").error();
  EXPECT_EQ(own.to_string(), "path must not be empty");
  EXPECT_EQ(own.kind(), ErrorKind::Invalid);
}

TEST(Error, InvalidPathBytesBecomeReplacementCharacter) {
  // The byte 0xFF never occurs in UTF-8, so it must come out as EF BF BD, the encoding of U+FFFD,
  // with its neighbours kept.
  auto io =
      Error::io(std::filesystem::path("/tmp/a\xFFz"), std::make_error_code(std::errc::io_error));
  EXPECT_NE(io.to_string().find("a\xEF\xBF\xBDz"), std::string::npos);
}

TEST(Error, CrossesThreads) {
  auto fut =
      std::async(std::launch::async, []() -> Result<int> { return fail(Error::index("busy")); });
  auto result = fut.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Index error: busy");
}

}  // namespace
}  // namespace quillmere
