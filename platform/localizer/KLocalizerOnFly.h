#pragma once
// TKLocalizerOnFly: switches VORN's language at run time. The executable
// carries its translations (Qt Linguist, compiled into :/vorn/translations/);
// a switch retranslates every open window, puts the language's string table in
// use and remembers the choice per user in the registry.

#include "platform/win32/Locales.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class TTranslatedModule;

struct TLanguage {
    LANGID langId;
    QString englishName;
    QString abbreviation;
    bool native;
};

class TKLocalizerOnFly {
public:
    TKLocalizerOnFly();
    ~TKLocalizerOnFly();
    TKLocalizerOnFly(const TKLocalizerOnFly&) = delete;
    TKLocalizerOnFly& operator=(const TKLocalizerOnFly&) = delete;

    // Collects the languages and activates the saved choice. Empty arguments
    // select the per-user registry value and the executable's folder; other
    // locations are not supported and are treated as empty.
    void InitLanguages(const char* registryKey, const char* languageFolder);

    // Adds one radio item per language under menuItem, the active one checked.
    void FillLanguageMenu(QMenu* menuItem, int groupIndex, bool includeNative);

    // The click handler of every language item.
    void LanguageItemClick(QAction* item);

    // Makes a language active; tag is "ntv" for the native one, else its
    // abbreviation. Returns false (after showing why) when it failed.
    bool SwitchLanguage(LANGID langId, const QString& tag);

    // The language in force (its LANGID).
    LANGID ActiveLanguage() const { return active_; }

    // The persisted choice: HKEY_CURRENT_USER, this key, a value named by the executable's path.
    static const QString registryKey;

private:
    void Fail(const QString& message) const;
    void PutResourcesInUse(const TLanguage& language);
    QString ModulePath(const TLanguage& language) const;
    const TLanguage* Find(LANGID langId) const;

    bool initialized_ = false;
    bool remember_ = true; // false once the registry file turned out unreadable
    LANGID active_ = 0;
    QList<TLanguage> languages_;
    std::unique_ptr<TTranslatedModule> module_;
    QList<QAction*> items_;
};

// The one localizer of the program, alive from load to end.
extern TKLocalizerOnFly* KLocalizerOnFly;

// Numbers as the language in force writes them: "1.024,5" in Italian,
// "1,024.5" in English.
QLocale LanguageFigures();
