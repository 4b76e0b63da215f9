// The licence agreements carried as "EULA" resources: one zip archive per language holding a
// single RTF document.
#pragma once
#include <windows.h>

#include <string>

// Resource id of the agreement shown for `languageId`; languages without their own
// agreement get the English one (297).
UINT AgreementResourceId(LANGID languageId);

// Unpacks the RTF document of one "EULA" resource of the string-resource module (see
// StringTable.h) in memory. False when the resource is missing, is not a zip archive, or its
// first entry cannot be read or is not an RTF document.
bool LoadAgreementRtf(UINT resourceId, std::string& rtf);

// The same for an archive already in memory.
bool ExtractAgreementRtf(const void* archive, size_t size, std::string& rtf);
