/*
 * Looks up a tool's declared output schema and walks a JSON value beside it, giving the first
 * mismatch as a path and a reason. The walk calls itself for object properties and array items,
 * extending the path as it goes, and an empty string means that nothing checked was wrong. It
 * reads only the keywords type, enum, required, properties and items, so keys the schema does not
 * describe pass unnoticed.
 */
#include "search_schema_check.hpp"

#include <stdexcept>

#include "mcp/tool_list.hpp"

namespace quillmere::testing {
namespace {

bool has_type(const mcp::Json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  // An unknown name is a mistake in the schema, not in the value, so it throws instead of counting
  // as a mismatch.
  throw std::invalid_argument("unknown schema type " + type);
}

bool fits_type(const mcp::Json& value, const mcp::Json& type) {
  if (type.is_string()) return has_type(value, type.get<std::string>());
  // A list such as ["string", "null"] accepts a value that fits one of its entries.
  for (const auto& one : type)
    if (has_type(value, one.get<std::string>())) return true;
  return false;
}

}  // namespace

mcp::Json output_schema_of(std::string_view tool) {
  for (const auto& entry : mcp::tool_list(true, true, false, "_inbox_mcp"))
    if (entry.at("name") == tool) return entry.at("outputSchema");
  throw std::invalid_argument("no tool named " + std::string(tool));
}

std::string schema_mismatch(const mcp::Json& value, const mcp::Json& schema,
                            const std::string& where) {
  if (schema.contains("type") && !fits_type(value, schema.at("type")))
    return where + ": " + value.dump() + " is not of type " + schema.at("type").dump();
  if (schema.contains("enum")) {
    bool listed = false;
    for (const auto& allowed : schema.at("enum")) listed = listed || allowed == value;
    if (!listed) return where + ": " + value.dump() + " is not one of " + schema.at("enum").dump();
  }
  if (value.is_object()) {
    for (const auto& key : schema.value("required", mcp::Json::array()))
      if (!value.contains(key.get<std::string>()))
        return where + ": required key " + key.dump() + " is missing";
    const mcp::Json properties = schema.value("properties", mcp::Json::object());
    for (const auto& [key, sub] : properties.items()) {
      // Absence is settled by the required check above, so an optional key may be left out.
      if (!value.contains(key)) continue;
      if (auto why = schema_mismatch(value.at(key), sub, where + "." + key); !why.empty())
        return why;
    }
  }
  if (value.is_array() && schema.contains("items"))
    for (size_t i = 0; i < value.size(); ++i)
      if (auto why =
              schema_mismatch(value[i], schema.at("items"), where + "[" + std::to_string(i) + "]");
          !why.empty())
        return why;
  return {};
}

}  // namespace quillmere::testing
