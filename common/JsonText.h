// Reading JSON text. The parser lives in one object file: every file that instantiated it kept
// its own copy of the parser's error texts, which the link cannot fold together.
#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

// The document, or a discarded value (is_discarded()) when the text is not one JSON value.
nlohmann::json ParseJsonText(std::string_view text);
