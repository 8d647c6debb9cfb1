#include "desktop_fixture.hpp"

#include <spdlog/spdlog.h>

#include "log/logger.hpp"

namespace quillmere::testing {

RecordingApp::RecordingApp(desktop::DesktopState& state) : state_(state) {
  state_.set_emitter(std::make_shared<desktop::EventEmitter>(
      [this](const std::string& name, const std::string& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
      }));
}

RecordingApp::~RecordingApp() = default;

void RecordingApp::emit(std::string_view event, nlohmann::ordered_json payload) {
  if (auto emitter = state_.emitter()) emitter->emit(event, std::move(payload));
}

std::vector<SentEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SentEvent> RecordingApp::events_named(std::string_view name) const {
  std::vector<SentEvent> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

DesktopHome::DesktopHome() {
  std::filesystem::create_directories(vault());
}

config_store::UserSettings DesktopHome::ready_settings() const {
  config_store::UserSettings s;
  s.vault_path = vault().string();
  s.onboarding_done = true;
  s.auto_ingest = false;
  return s;
}

void DesktopHome::write_sample_vault() const {
  write_file(vault() / "garden.md",
             "---\ntags: [garden]\n---\n# Tomatoes\n\nTomatoes need six hours of sun and deep "
             "watering twice a week. Stake them early.\n");
  write_file(vault() / "projects/alpha.md",
             "# Alpha project\n\nThe alpha project ships the offline search feature in March. "
             "Owner: Lin.\n");
  write_file(vault() / "projects/会议.md",
             "# 周会\n\n本周讨论了向量检索的召回率，决定下周完成评测。\n");
}

std::unique_ptr<desktop::DesktopState> DesktopHome::state(
    const config_store::UserSettings& settings) {
  return std::make_unique<desktop::DesktopState>(
      paths(), settings, std::vector<std::filesystem::path>{QUILLMERE_TEST_MODELS_DIR},
      &credentials);
}

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                        std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto fallback = spdlog::default_logger();
  fallback->sinks().push_back(sink_);
  fallback->set_level(spdlog::level::trace);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    if (logger != fallback) logger->sinks().push_back(sink_);
    logger->set_level(spdlog::level::trace);
  });
}

LogCapture::~LogCapture() {
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    auto& sinks = logger->sinks();
    std::erase(sinks, sink_);
  });
}

std::vector<std::string> LogCapture::lines() const {
  return sink_->lines();
}

bool LogCapture::contains(std::string_view text) const {
  for (const auto& line : lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace quillmere::testing
