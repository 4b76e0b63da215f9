// The three builders that turn one manifest section or action item into steps: a prerequisite
// (VC runtime, .NET Framework), a setup program or MSI package, or a zip archive. Each gives the
// download step (when the file has to be fetched) followed by the install step.
#pragma once
#include <string>
#include <vector>

#include "manifest/InstallStep.h"
#include "manifest/StepBuildContext.h"

// Arguments that make a prerequisite setup repair an existing installation.
extern const wchar_t kRepairArguments[];

// `alreadyPresent` marks the install step so that the setup is not run (hub-driven runs only).
StepList PrerequisiteSteps(const ManifestItem& item, const std::wstring& repairArguments, bool alreadyPresent,
                           const StepBuildContext& context);
StepList SetupSteps(const ManifestItem& item, const StepBuildContext& context);
StepList ArchiveSteps(const ManifestItem& item, const StepBuildContext& context);

// Which builder an item's "filename" selects, by its ending (case-insensitive).
enum class ItemKind { None, Setup, Archive };
ItemKind ItemKindOf(const std::wstring& fileName);

// The item's value for `key`, or empty text.
std::wstring ItemValue(const ManifestItem& item, const std::wstring& key);
bool ItemHas(const ManifestItem& item, const std::wstring& key);
// A flag is set only by the exact value "yes".
bool ItemFlag(const ManifestItem& item, const std::wstring& key);

// Required keys of a runtime item and of an application item, and the names the
// "essencial elements missing-" line gives them.
extern const std::vector<std::wstring> kRuntimeRequiredKeys;
extern const std::vector<std::wstring> kRuntimeMissingNames;
extern const std::vector<std::wstring> kApplicationRequiredKeys;
extern const std::vector<std::wstring> kApplicationMissingNames;

// The "essencial elements missing- ..." line for the required keys of an item: each key name
// (as written in `names`) where the key is missing, an empty text where it is present. Returns
// true when every key is present.
bool CheckRequiredKeys(const ManifestItem& item, const std::vector<std::wstring>& keys,
                       const std::vector<std::wstring>& names, std::wstring& missingLine);

// "filename" must name a file inside the working folder: no folders, drives or "..".
// Logs and returns false for anything else.
bool CheckItemFileName(const ManifestItem& item);

// "sha256", when the item has it, must be 64 hexadecimal digits. Logs and returns false for
// anything else, so that a digest that can never match is not mistaken for no digest.
bool CheckItemSha256(const ManifestItem& item);
// The item's SHA-256 in lower case, empty when it has none.
std::wstring ItemSha256(const ManifestItem& item);
