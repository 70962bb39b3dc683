#pragma once
// The locales the system knows: Windows language identifiers with their
// three-letter abbreviations (LOCALE_SABBREVLANGNAME) and English names.

#include <QString>

#include <optional>

using LANGID = unsigned short;

// The languages VORN's code speaks of by name; its list of languages
// (resources/translations/languages) and the table below give them as data.
constexpr LANGID langEnglishUnitedStates = 0x0409; // ENU
constexpr LANGID langItalian = 0x0410;             // ITA, Italian (Italy)

struct TLocaleInfo {
    LANGID langId;
    const char* abbreviation;
    const char* englishName;
};

// The locale of an abbreviation, compared without regard to case.
std::optional<TLocaleInfo> LocaleByAbbreviation(const QString& abbreviation);
std::optional<TLocaleInfo> LocaleById(LANGID langId);
