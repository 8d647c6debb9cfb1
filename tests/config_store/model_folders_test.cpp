/*
 * Checks which folders are searched for models and in which order. The expected list is built from
 * the folders beside the executable, followed by four program folders for each usable environment
 * variable. Vectors are compared whole, so a changed order fails as surely as a missing folder.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/fake_env.hpp"
#include "config_store/model_folders.hpp"

namespace quillmere::config_store {
namespace {

namespace fs = std::filesystem;
using testing::fake_env;

// /proc/self/exe links to the running binary, so the result does not depend on the working folder.
fs::path executable_folder() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

TEST(ModelFolders, InstallationFoldersLieBesideTheExecutable) {
  EXPECT_EQ(installation_model_folders(),
            (std::vector<fs::path>{executable_folder() / "models",
                                   executable_folder() / "resources" / "models"}));
}

TEST(ModelFolders, SearchAddsProgramFoldersOfEachUsableVariable) {
  // For one root, Programs/Quillmere comes before Quillmere, and within each the resources folder
  // comes first.
  auto under = [](const std::string& root) {
    return std::vector<fs::path>{root + "/Programs/Quillmere/resources/models",
                                 root + "/Programs/Quillmere/models",
                                 root + "/Quillmere/resources/models", root + "/Quillmere/models"};
  };
  struct Case {
    std::map<std::string, std::string> vars;
    std::vector<std::string> roots;  // whose program folders follow the installation's
  };
  // A blank value and one that is not UTF-8 are skipped, but " /pf " keeps its spaces. The last
  // case lists its variables backwards and still expects LOCALAPPDATA, PROGRAMFILES, then
  // PROGRAMFILES(X86).
  for (const auto& [vars, roots] : std::vector<Case>{
           {{}, {}},
           {{{"LOCALAPPDATA", " "}, {"PROGRAMFILES", "/pf"}}, {"/pf"}},
           {{{"LOCALAPPDATA", "/bad\xFF"}, {"PROGRAMFILES(X86)", "/x86"}}, {"/x86"}},
           {{{"PROGRAMFILES", " /pf "}}, {" /pf "}},
           {{{"PROGRAMFILES(X86)", "/x86"}, {"PROGRAMFILES", "/pf"}, {"LOCALAPPDATA", "/la"}},
            {"/la", "/pf", "/x86"}},
       }) {
    std::vector<fs::path> expected = installation_model_folders();
    for (const auto& root : roots) {
      auto folders = under(root);
      expected.insert(expected.end(), folders.begin(), folders.end());
    }
    EXPECT_EQ(model_search_folders(fake_env(vars)), expected) << roots.size();
  }
}

}  // namespace
}  // namespace quillmere::config_store
