/*
 * Parses JSON text without exceptions and serializes values, replacing invalid UTF-8 rather than
 * throwing.
 */
#include "common/JsonText.h"

nlohmann::json ParseJsonText(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

std::string JsonTextOf(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
