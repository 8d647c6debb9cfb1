// A tool backend that records what the protocol side hands it and answers with a
// configurable outcome.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/backend.hpp"

namespace quillmere::mcp::testing {

// Answers tool calls with one preset outcome while noting every call by name, so a test can check
// what the protocol side passed on. The tool methods go through two private helpers that append to
// the shared call list under a mutex, because a server may call from several threads at once.
// Tests touch the public fields without that lock, so they should set them before requests start
// and read them once the requests are answered.
class FakeBackend : public ToolBackend {
 public:
  bool writes = false;
  bool maintenance = false;
  bool read_only_flag = false;
  std::string dir = "_inbox_mcp";
  std::filesystem::path vault_path = "/vault";
  ToolOutcome outcome = ToolOutput{"done", std::nullopt};

  std::vector<std::string> calls;
  std::vector<AuditEntry> audits;
  SearchKbArgs search;
  AskKbArgs ask;
  ReadDocArgs read;
  RememberArgs remembered;
  AppendDocArgs append_doc;
  LifecycleAction lifecycle = LifecycleAction::Archive;
  std::string lifecycle_path;

  ToolOutcome search_kb(SearchKbArgs a) override {
    return record("search_kb", search, std::move(a));
  }
  ToolOutcome ask_kb(AskKbArgs a) override { return record("ask_kb", ask, std::move(a)); }
  ToolOutcome read_doc(ReadDocArgs a) override { return record("read_doc", read, std::move(a)); }
  ToolOutcome list_scope() override { return note("list_scope"); }
  ToolOutcome ingest_now() override { return note("ingest_now"); }
  ToolOutcome index_status() override { return note("index_status"); }
  ToolOutcome remember(RememberArgs a) override {
    return record("remember", remembered, std::move(a));
  }
  ToolOutcome append_note(AppendNoteArgs) override { return note("append_note"); }
  ToolOutcome append_to_doc(AppendDocArgs a) override {
    return record("append_to_doc", append_doc, std::move(a));
  }
  void audit(const AuditEntry& entry) override {
    std::lock_guard guard(lock_);
    audits.push_back(entry);
  }
  ToolOutcome reindex() override { return note("reindex"); }
  ToolOutcome set_lifecycle(LifecycleAction action, const std::string& path) override {
    lifecycle = action;
    lifecycle_path = path;
    return note("set_lifecycle");
  }
  // The read-only flag wins: with writes and read_only_flag both true this returns false.
  bool writes_enabled() const override { return writes && !read_only_flag; }
  bool maintenance_enabled() const override { return maintenance && !read_only_flag; }
  bool read_only() const override { return read_only_flag; }
  const std::string& write_dir() const override { return dir; }
  const std::filesystem::path& vault() const override { return vault_path; }

 private:
  // Fills the slot and appends the name under one lock; the slot keeps the latest arguments, the
  // list the whole sequence.
  template <class T>
  ToolOutcome record(const char* name, T& slot, T value) {
    std::lock_guard guard(lock_);
    slot = std::move(value);
    calls.push_back(name);
    return outcome;
  }
  // The mutex is not recursive, so neither helper may call the other while holding it.
  ToolOutcome note(const char* name) {
    std::lock_guard guard(lock_);
    calls.push_back(name);
    return outcome;
  }
  std::mutex lock_;
};

}  // namespace quillmere::mcp::testing
