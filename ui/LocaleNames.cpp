/*
 * Keeps a fixed table that pairs Windows language ids with locale names, ending in an entry whose
 * id is 0. LocaleNameOf scans it in order and copies out the first matching name. LocaleNameTable
 * and LocaleNameTableSize expose the raw table, and the count includes the end marker. The table
 * is not sorted, so every lookup is linear. An id that is missing, such as a primary-only id,
 * gives an empty name.
 */
#include "ui/LocaleNames.h"

#include <iterator>

namespace {
// A fixed table rather than the system's answer: later Windows versions renamed a few
// locales (the Serbian ones, for example), and the names handed to web pages must not change
// with the machine the installer runs on.
const LocaleNameEntry kLocaleNames[] = {
    {0x0436, L"af-ZA"}, {0x041C, L"sq-AL"}, {0x0484, L"gsw-FR"}, {0x045E, L"am-ET"},
    {0x1401, L"ar-DZ"}, {0x3C01, L"ar-BH"}, {0x0C01, L"ar-EG"}, {0x0801, L"ar-IQ"},
    {0x2C01, L"ar-JO"}, {0x3401, L"ar-KW"}, {0x3001, L"ar-LB"}, {0x1001, L"ar-LY"},
    {0x1801, L"ar-MA"}, {0x2001, L"ar-OM"}, {0x4001, L"ar-QA"}, {0x0401, L"ar-SA"},
    {0x2801, L"ar-SY"}, {0x1C01, L"ar-TN"}, {0x3801, L"ar-AE"}, {0x2401, L"ar-YE"},
    {0x042B, L"hy-AM"}, {0x044D, L"as-IN"}, {0x082C, L"az-Cyrl-AZ"}, {0x042C, L"az-Latn-AZ"},
    {0x046D, L"ba-RU"}, {0x042D, L"eu-ES"}, {0x0423, L"be-BY"}, {0x0845, L"bn-BD"},
    {0x0445, L"bn-IN"}, {0x201A, L"bs-Cyrl-BA"}, {0x141A, L"bs-Latn-BA"}, {0x047E, L"br-FR"},
    {0x0402, L"bg-BG"}, {0x0403, L"ca-ES"}, {0x0C04, L"zh-HK"}, {0x1404, L"zh-MO"},
    {0x0804, L"zh-CN"}, {0x1004, L"zh-SG"}, {0x0404, L"zh-TW"}, {0x0483, L"co-FR"},
    {0x041A, L"hr-HR"}, {0x101A, L"hr-BA"}, {0x0405, L"cs-CZ"}, {0x0406, L"da-DK"},
    {0x048C, L"prs-AF"}, {0x0465, L"dv-MV"}, {0x0813, L"nl-BE"}, {0x0413, L"nl-NL"},
    {0x0C09, L"en-AU"}, {0x2809, L"en-BZ"}, {0x1009, L"en-CA"}, {0x2409, L"en-029"},
    {0x4009, L"en-IN"}, {0x1809, L"en-IE"}, {0x2009, L"en-JM"}, {0x4409, L"en-MY"},
    {0x1409, L"en-NZ"}, {0x3409, L"en-PH"}, {0x4809, L"en-SG"}, {0x1C09, L"en-ZA"},
    {0x2C09, L"en-TT"}, {0x0809, L"en-GB"}, {0x0409, L"en-US"}, {0x3009, L"en-ZW"},
    {0x0425, L"et-EE"}, {0x0438, L"fo-FO"}, {0x0464, L"fil-PH"}, {0x040B, L"fi-FI"},
    {0x080C, L"fr-BE"}, {0x0C0C, L"fr-CA"}, {0x040C, L"fr-FR"}, {0x140C, L"fr-LU"},
    {0x180C, L"fr-MC"}, {0x100C, L"fr-CH"}, {0x0462, L"fy-NL"}, {0x0456, L"gl-ES"},
    {0x0437, L"ka-GE"}, {0x0C07, L"de-AT"}, {0x0407, L"de-DE"}, {0x1407, L"de-LI"},
    {0x1007, L"de-LU"}, {0x0807, L"de-CH"}, {0x0408, L"el-GR"}, {0x046F, L"kl-GL"},
    {0x0447, L"gu-IN"}, {0x0468, L"ha-Latn-NG"}, {0x040D, L"he-IL"}, {0x0439, L"hi-IN"},
    {0x040E, L"hu-HU"}, {0x040F, L"is-IS"}, {0x0470, L"ig-NG"}, {0x0421, L"id-ID"},
    {0x085D, L"iu-Latn-CA"}, {0x045D, L"iu-Cans-CA"}, {0x083C, L"ga-IE"}, {0x0434, L"xh-ZA"},
    {0x0435, L"zu-ZA"}, {0x0410, L"it-IT"}, {0x0810, L"it-CH"}, {0x0411, L"ja-JP"},
    {0x044B, L"kn-IN"}, {0x043F, L"kk-KZ"}, {0x0453, L"km-KH"}, {0x0486, L"qut-GT"},
    {0x0487, L"rw-RW"}, {0x0441, L"sw-KE"}, {0x0457, L"kok-IN"}, {0x0412, L"ko-KR"},
    {0x0440, L"ky-KG"}, {0x0454, L"lo-LA"}, {0x0426, L"lv-LV"}, {0x0427, L"lt-LT"},
    {0x082E, L"dsb-DE"}, {0x046E, L"lb-LU"}, {0x042F, L"mk-MK"}, {0x083E, L"ms-BN"},
    {0x043E, L"ms-MY"}, {0x044C, L"ml-IN"}, {0x043A, L"mt-MT"}, {0x0481, L"mi-NZ"},
    {0x047A, L"arn-CL"}, {0x044E, L"mr-IN"}, {0x047C, L"moh-CA"}, {0x0450, L"mn-MN"},
    {0x0850, L"mn-Mong-CN"}, {0x0461, L"ne-NP"}, {0x0414, L"nb-NO"}, {0x0814, L"nn-NO"},
    {0x0482, L"oc-FR"}, {0x0448, L"or-IN"}, {0x0463, L"ps-AF"}, {0x0429, L"fa-IR"},
    {0x0415, L"pl-PL"}, {0x0416, L"pt-BR"}, {0x0816, L"pt-PT"}, {0x0446, L"pa-IN"},
    {0x046B, L"quz-BO"}, {0x086B, L"quz-EC"}, {0x0C6B, L"quz-PE"}, {0x0418, L"ro-RO"},
    {0x0417, L"rm-CH"}, {0x0419, L"ru-RU"}, {0x243B, L"smn-FI"}, {0x103B, L"smj-NO"},
    {0x143B, L"smj-SE"}, {0x0C3B, L"se-FI"}, {0x043B, L"se-NO"}, {0x083B, L"se-SE"},
    {0x203B, L"sms-FI"}, {0x183B, L"sma-NO"}, {0x1C3B, L"sma-SE"}, {0x044F, L"sa-IN"},
    {0x1C1A, L"sr-Cyrl-BA"}, {0x0C1A, L"sr-Cyrl-CS"}, {0x181A, L"sr-Latn-BA"},
    {0x081A, L"sr-Latn-CS"}, {0x046C, L"nso-ZA"}, {0x0432, L"tn-ZA"}, {0x045B, L"si-LK"},
    {0x041B, L"sk-SK"}, {0x0424, L"sl-SI"}, {0x2C0A, L"es-AR"}, {0x400A, L"es-BO"},
    {0x340A, L"es-CL"}, {0x240A, L"es-CO"}, {0x140A, L"es-CR"}, {0x1C0A, L"es-DO"},
    {0x300A, L"es-EC"}, {0x440A, L"es-SV"}, {0x100A, L"es-GT"}, {0x480A, L"es-HN"},
    {0x080A, L"es-MX"}, {0x4C0A, L"es-NI"}, {0x180A, L"es-PA"}, {0x3C0A, L"es-PY"},
    {0x280A, L"es-PE"}, {0x500A, L"es-PR"}, {0x0C0A, L"es-ES"}, {0x540A, L"es-US"},
    {0x380A, L"es-UY"}, {0x200A, L"es-VE"}, {0x081D, L"sv-FI"}, {0x041D, L"sv-SE"},
    {0x045A, L"syr-SY"}, {0x0428, L"tg-Cyrl-TJ"}, {0x085F, L"tzm-Latn-DZ"}, {0x0449, L"ta-IN"},
    {0x0444, L"tt-RU"}, {0x044A, L"te-IN"}, {0x041E, L"th-TH"}, {0x0451, L"bo-CN"},
    {0x041F, L"tr-TR"}, {0x0442, L"tk-TM"}, {0x0480, L"ug-CN"}, {0x0422, L"uk-UA"},
    {0x042E, L"hsb-DE"}, {0x0420, L"ur-PK"}, {0x0843, L"uz-Cyrl-UZ"}, {0x0443, L"uz-Latn-UZ"},
    {0x042A, L"vi-VN"}, {0x0452, L"cy-GB"}, {0x0488, L"wo-SN"}, {0x0485, L"sah-RU"},
    {0x0478, L"ii-CN"}, {0x046A, L"yo-NG"}, {0, L""},
};
}  // namespace

// Points at the first entry. A caller may walk until the id-0 marker or use the size, and the
// names are string literals that live as long as the program.
const LocaleNameEntry* LocaleNameTable() { return kLocaleNames; }

// std::size counts the array's elements at compile time, the end marker among them, so there is
// one fewer named entry than this returns.
size_t LocaleNameTableSize() { return std::size(kLocaleNames); }

std::wstring LocaleNameOf(LANGID languageId) {
  // 0 is the end marker's id, which the scan never compares. The id returns empty here at once,
  // just as the scan would.
  if (languageId == 0) return std::wstring();
  // Stops at the marker, so a table without it would run past its end.
  for (const LocaleNameEntry* entry = kLocaleNames; entry->languageId != 0; ++entry) {
    // The first match wins. For example, 0x0409 yields "en-US", and PrivacyPageUrl then reduces
    // that to "en".
    if (entry->languageId == languageId) return entry->name;
  }
  // An unknown id, such as the primary-only 0x0013 from the language list, ends here.
  return std::wstring();
}
