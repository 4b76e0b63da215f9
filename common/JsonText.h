// Reading and writing JSON text. The parser and the serializer live in one object file: every file that instantiated it kept
// its own copy of the parser's error texts, which the link cannot fold together.
#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

// The document, or a discarded value (is_discarded()) when the text is not one JSON value.
nlohmann::json ParseJsonText(std::string_view text);

// The value as JSON text (`indent` < 0: on one line). Bytes that are not UTF-8 in a string are
// replaced, never thrown about.
std::string JsonTextOf(const nlohmann::json& value, int indent = -1);
