// The handlers that carry out a configuration package's sections. Each looks for its section (an
// array of item objects), skips malformed items with a log line, and either applies each item
// or, with `uninstall`, undoes it. A failing item never stops the others.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "configpack/ConfigVariables.h"

// "beforeinstall", "afterinstall", "beforeuninstall" or "afteruninstall": commands by name.
bool handleBeforeOrAfterCmds(const nlohmann::json& document, const std::string& sectionName,
                             const VariableTable& variables);
bool handleRegistry(const nlohmann::json& document, bool uninstall, const VariableTable& variables);
bool handleRegisterType(const nlohmann::json& document, bool uninstall, const VariableTable& variables);
// False only when it stopped because the shell could not be restarted.
bool handleRegsvr32(const nlohmann::json& document, bool uninstall, const VariableTable& variables);
bool handleFireWall(const nlohmann::json& document, bool uninstall, const VariableTable& variables);
bool handleService(const nlohmann::json& document, bool uninstall, const VariableTable& variables);

// Removes an MSI product quietly, by product code ("{...}") or by its uninstall entry's
// DisplayName, and waits for msiexec.
void uninstallMSI(const std::wstring& text);

// Tests run "checkfrsdk" as on a processor without SSE4 (true) or as detected (false).
void SetProcessorWithoutSse4ForTesting(bool withoutSse4);
