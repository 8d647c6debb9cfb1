// A tmpfs of a few kilobytes mounted on a folder of its own, for tests of what happens when
// the disk fills. Mounting needs root (CAP_SYS_ADMIN); without it `mounted()` is false and
// `unavailable()` says why, for GTEST_SKIP.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace quillmere::testing {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& unavailable() const { return unavailable_; }
  const std::filesystem::path& path() const { return folder_.path(); }

  // Fills the free space with the file `filler` until the file system is full; returns the
  // bytes written.
  std::size_t fill();
  // Removes the filler: the space it took is free again.
  void free_filler();

 private:
  TempDir folder_;
  bool mounted_ = false;
  std::string unavailable_;
};

}  // namespace quillmere::testing
