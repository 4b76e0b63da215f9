#include "common/JsonText.h"

nlohmann::json ParseJsonText(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}
