/*
 * Checks the JSON form of the user settings in memory, without touching a file. deserialize is
 * tested with accepted forms, with faults and their positions, and with very deep or random input.
 * serialize is tested for its layout and for values it must refuse. The two belong together: what
 * is written must read back equal, and a value that could not be read back must not be written.
 */
#include <gtest/gtest.h>

#include "config_store/settings.hpp"

namespace quillmere::config_store {
namespace {

using namespace std::string_literals;

TEST(UserSettingsDefaults, ShareTheEngineDefaults) {
  const auto s = UserSettings::defaults();
  const auto c = config::Config::defaults();
  EXPECT_EQ(s.llm_api_style, "openai");
  EXPECT_EQ(s.llm_temperature, 0.2f);
  EXPECT_EQ(s.local_api_port, 8000);
  EXPECT_EQ(s.global_shortcut, "Ctrl+Shift+Space");
  EXPECT_TRUE(s.auto_ingest && s.auto_handle_inbox && s.prefer_opinion && s.time_decay_enabled);
  EXPECT_FALSE(s.onboarding_done || s.local_api_enabled);
  // The thresholds and the embedding fields are compared with the engine's own defaults, so
  // changing them on one side only fails here.
  EXPECT_EQ(s.evidence_vector_strong_max, c.evidence_vector_strong_max);
  EXPECT_EQ(s.evidence_vector_weak_max, c.evidence_vector_weak_max);
  EXPECT_EQ(s.evidence_bm25_strong_min, c.evidence_bm25_strong_min);
  EXPECT_EQ(s.evidence_bm25_weak_min, c.evidence_bm25_weak_min);
  EXPECT_EQ(s.embedding_model, c.embedding_model);
  EXPECT_EQ(s.embedding_dim, c.embedding_dim);
}

TEST(UserSettingsRead, AcceptedForms) {
  UserSettings vault_only;
  vault_only.vault_path = "D:/notes 笔记";
  // The fields may also come as an array in their fixed order, which starts with vault_path and
  // llm_base_url. Fields after the end of the array keep their defaults.
  UserSettings two_by_position;
  two_by_position.vault_path = "v";
  two_by_position.llm_base_url = "u";
  UserSettings numbers;
  // Written as the integer 1 in the JSON: a float field takes whole numbers too.
  numbers.llm_temperature = 1.0f;
  // 2.5e1 in the JSON is 2.5 times 10, so exponents are accepted as well.
  numbers.evidence_bm25_weak_min = 25.0f;
  numbers.local_api_port = 65535;
  // The largest 64-bit unsigned value. It must arrive exactly, which a detour through a double
  // would not allow.
  numbers.embedding_dim = 18446744073709551615ull;

  struct Case {
    std::string json;
    UserSettings expected;
  };
  for (const auto& [json, expected] : std::vector<Case>{
           {"{}", {}},
           {" \t\r\n{}\n\n", {}},
           {"[]", {}},
           {R"({"vault_path": "D:/notes \u7b14\u8bb0"})", vault_only},
           {R"({"theme": {"dark": [1, {"x": null}]}, "vault_path": "D:/notes 笔记", "z": 1})",
            vault_only},
           {R"(["v", "u"])", two_by_position},
           {R"({"llm_temperature": 1, "evidence_bm25_weak_min": 2.5e1, "local_api_port": 65535,
                "embedding_dim": 18446744073709551615})",
            numbers},
       }) {
    auto read = UserSettings::deserialize(json);
    ASSERT_TRUE(read.has_value()) << json << ": " << read.error().to_string();
    EXPECT_EQ(*read, expected) << json;
  }
}

TEST(UserSettingsRead, RejectsWithTheFaultAndItsPosition) {
  struct Case {
    std::string json;
    // A part of the message, not the whole, so a case can check just the wording it is about.
    std::string fault;
  };
  for (const auto& [json, fault] : std::vector<Case>{
           {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
           {"{\"vault_path\": null}",
            "invalid type: null, expected a string for `vault_path` at line 1 column 19"},
           {"{\n  \"local_api_port\": 70000\n}",
            "invalid value: integer `70000`, expected an integer from 0 to 65535 for "
            "`local_api_port` at line 2 column 25"},
           {R"({"local_api_port": -1})", "invalid value: integer `-1`"},
           {R"({"local_api_port": 8000.5})", "invalid type: floating point `8000.5`"},
           {R"({"embedding_dim": 18446744073709551616})", "invalid type: floating point"},
           {R"({"onboarding_done": "true"})", "invalid type: a string, expected a boolean"},
           {R"({"prefer_opinion": 1})", "invalid type: integer `1`, expected a boolean"},
           {R"({"llm_temperature": "0.2"})", "expected a 32-bit float for `llm_temperature`"},
           {R"({"llm_temperature": 1e39})", "invalid value: floating point `1e39`"},
           {R"({"llm_temperature": 1e400})", "number overflow parsing '1e400' at line 1 column 25"},
           {R"({"vault_path": ["a"]})", "invalid type: a sequence, expected a string"},
           {R"({"auto_ingest": {}})", "invalid type: a map, expected a boolean"},
           {"{\"vault_path\": \"a\",\n \"vault_path\": \"b\"}",
            "duplicate field `vault_path` at line 2 column 13"},
           {R"({"x": 1, "x": 2})", "duplicate field `x`"},
           {"{} x", "expected end of input"},
           {"{}{}", "expected end of input"},
           {"{},", "expected end of input"},
           {"\"settings\"", "invalid type: a string, expected struct UserSettings"},
           {"null", "invalid type: null, expected struct UserSettings"},
           {"[\"a\",]", "unexpected ']'"},
           {R"(["", "", "", "openai", 0.2, "", true, true, false, 8000, false, true, true, "k",
                0.71, 0.9, 50, 25.5, "", "m", 512, "extra"])",
            "invalid length 22, expected struct UserSettings with 21 elements"},
           {"\xEF\xBB\xBF{}", "byte-order mark"},
           {"{\"vault_path\": \"a\xFF\"}", "invalid string: ill-formed UTF-8 byte"},
           {"{\"vault_path\": \"a\0b\"}"s, "invalid string: control character U+0000"},
           {"{\"vault_path\": \"\\ud800\"}", "surrogate"},
           {"{\"vault_path\": \"a\"} // note", "expected end of input"},
       }) {
    auto read = UserSettings::deserialize(json);
    ASSERT_FALSE(read.has_value()) << json;
    // deserialize knows no file name, so it reports Invalid. read_settings turns this into a
    // Config error that names the file.
    EXPECT_EQ(read.error().kind(), ErrorKind::Invalid);
    EXPECT_NE(read.error().message().find(fault), std::string::npos)
        << json << "\n  got: " << read.error().message();
    // A position is required in each message, also where the expected fault does not include one.
    EXPECT_NE(read.error().message().find(" at line "), std::string::npos) << json;
  }
}

TEST(UserSettingsRead, NastyInputsNeverCrash) {
  // The outer array is read as the list of fields, so its first element is an array where
  // vault_path needs a string.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(UserSettings::deserialize(deep).has_value());  // the inner arrays are not fields
  // Here the nesting belongs to an unknown key and is valid JSON, so it must be accepted. Skipping
  // it has to cope with 200000 levels without exhausting the stack.
  const std::string deep_unknown =
      "{\"deep\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_TRUE(UserSettings::deserialize(deep_unknown).has_value());
  // After the first brace only a key or a closing brace may follow, so the second brace is already
  // an error.
  EXPECT_FALSE(UserSettings::deserialize(std::string(100000, '{')).has_value());
  // 5000 digits are beyond both a 64-bit integer and a double.
  EXPECT_FALSE(
      UserSettings::deserialize("{\"embedding_dim\": " + std::string(5000, '9') + "}").has_value());
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // Starts at each 17th byte value, from 0 up to 255, where the last piece is the single byte FF.
  for (size_t cut = 0; cut < bytes.size(); cut += 17)
    EXPECT_FALSE(UserSettings::deserialize(bytes.substr(cut)).has_value());
}

TEST(UserSettingsWrite, IndentedFieldOrderShortestFloatsRoundTrip) {
  UserSettings s;
  s.vault_path = "C:\\Users\\me\\笔记 \"q\"";
  // 0.7f is not exactly 0.7, and widened to a double it would print as 0.699999988 and so on. The
  // writer must give the shortest text that reads back as the same float.
  s.llm_temperature = 0.7f;
  s.evidence_bm25_strong_min = 1e20f;
  s.embedding_dim = 1024;
  auto json = s.serialize();
  ASSERT_TRUE(json.has_value());
  EXPECT_TRUE(json->starts_with("{\n  \"vault_path\": \"C:\\\\Users\\\\me\\\\笔记 \\\"q\\\"\",\n"))
      << *json;
  // embedding_dim is the last field, and no newline follows the closing brace.
  EXPECT_TRUE(json->ends_with("\n  \"embedding_dim\": 1024\n}"));
  for (const char* line :
       {"\n  \"llm_temperature\": 0.7,\n", "\n  \"local_api_port\": 8000,\n",
        "\n  \"evidence_vector_strong_max\": 0.71,\n", "\n  \"evidence_bm25_strong_min\": 1e+20,\n",
        "\n  \"evidence_bm25_weak_min\": 25.5,\n", "\n  \"auto_ingest\": true,\n"})
    EXPECT_NE(json->find(line), std::string::npos) << line;
  auto back = UserSettings::deserialize(*json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  // A whole number in a float field keeps its ".0", so 50 is written as 50.0.
  EXPECT_NE(UserSettings{}.serialize()->find("\"evidence_bm25_strong_min\": 50.0,"),
            std::string::npos);
}

TEST(UserSettingsWrite, RefusesWhatCouldNotBeReadBack) {
  UserSettings s;
  // JSON has no infinity. The error names the field, so the user can find the bad value.
  s.evidence_vector_weak_max = std::numeric_limits<float>::infinity();
  EXPECT_EQ(s.serialize().error().to_string(),
            "Config error: could not serialize the config: `evidence_vector_weak_max` is not a "
            "finite number");
  // Without this reset the infinity would still be there and could be reported instead.
  s = {};
  // The byte FF cannot occur in UTF-8, and JSON text has to be valid UTF-8.
  s.global_shortcut = "Ctrl+\xFF";
  EXPECT_EQ(s.serialize().error().to_string(),
            "Config error: could not serialize the config: `global_shortcut` is not valid UTF-8 "
            "text");
}

}  // namespace
}  // namespace quillmere::config_store
