#pragma once
// The locales the system knows: Windows language identifiers with their
// three-letter abbreviations (LOCALE_SABBREVLANGNAME) and English names.

#include <QString>

#include <optional>

using LANGID = unsigned short;

struct TLocaleInfo {
    LANGID langId;
    const char* abbreviation;
    const char* englishName;
};

// The locale of an abbreviation, compared without regard to case.
std::optional<TLocaleInfo> LocaleByAbbreviation(const QString& abbreviation);
std::optional<TLocaleInfo> LocaleById(LANGID langId);
