// Feeds arbitrary bytes to the line parser and the protocol core, as one standard-input
// line would be.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mcp/backend.hpp"
#include "mcp/json_text.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio.hpp"
#include "text/utf8.hpp"

namespace {

using namespace quillmere::mcp;

// Every tool succeeds with a small structured value; nothing touches the disk.
class NullBackend : public ToolBackend {
 public:
  ToolOutcome ok() { return ToolOutput{"ok", Json{{"n", 1}}}; }
  ToolOutcome search_kb(SearchKbArgs) override { return ok(); }
  ToolOutcome ask_kb(AskKbArgs) override { return ok(); }
  ToolOutcome read_doc(ReadDocArgs) override { return ok(); }
  ToolOutcome list_scope() override { return ok(); }
  ToolOutcome ingest_now() override { return ok(); }
  ToolOutcome index_status() override { return ok(); }
  ToolOutcome remember(RememberArgs) override { return ok(); }
  ToolOutcome append_note(AppendNoteArgs) override { return ok(); }
  ToolOutcome append_to_doc(AppendDocArgs) override { return ok(); }
  void audit(const AuditEntry&) override {}
  ToolOutcome reindex() override { return ok(); }
  ToolOutcome set_lifecycle(LifecycleAction, const std::string&) override { return ok(); }
  bool writes_enabled() const override { return true; }
  bool maintenance_enabled() const override { return true; }
  bool read_only() const override { return false; }
  const std::string& write_dir() const override { return dir_; }
  const std::filesystem::path& vault() const override { return vault_; }

 private:
  std::string dir_ = "_inbox_mcp";
  std::filesystem::path vault_ = "/nonexistent-fuzz-vault";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const McpServer server(std::make_shared<NullBackend>());
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!quillmere::text::utf8::is_valid(line)) return 0;  // the transport stops before parsing
  // A fresh stream for each input, so that one input's `initialize` does not decide the next.
  quillmere::mcp::StdioSession session;
  if (auto reply = answer_line(server, session, line)) {
    // Every reply is one line of valid JSON.
    if (reply->find('\n') != std::string::npos || !Json::accept(*reply)) __builtin_trap();
  }
  return 0;
}
