// An environment for tests: a fixed table of variables, optionally recording every name read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/env.hpp"

namespace quillmere::testing {

inline config::EnvLookup fake_env(std::map<std::string, std::string> vars,
                                  std::shared_ptr<std::vector<std::string>> asked = nullptr) {
  return [vars = std::move(vars), asked](const std::string& name) -> std::optional<std::string> {
    if (asked) asked->push_back(name);
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace quillmere::testing
