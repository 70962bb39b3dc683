/*
 * Reads the list of languages from the translation data built into the executable, takes the one
 * saved under the registry key at start, and switches the program's texts to it. For a language
 * other than the native one, its data is written beside the executable, loaded into a QTranslator
 * and installed for the whole application. The module is also made the current resource module.
 * InitLanguages must run first: it fills languages_, sets active_ to the native language and sets
 * initialized_. FillLanguageMenu and SwitchLanguage report an error without it. Menu clicks come
 * back through LanguageItemClick, which calls SwitchLanguage and then sets every menu's check
 * marks from active_.
 */
#include "platform/localizer/KLocalizerOnFly.h"

#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Registry.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTranslator>

#include <algorithm>

namespace {

const QString translations = QStringLiteral(":/vorn/translations/");
const QString nativeTag = QStringLiteral("ntv");

// An empty array stands for a resource that cannot be opened; callers take empty data as a
// language not found.
QByteArray ReadResource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The translation data of a language, as the executable carries it.
QByteArray TranslationData(const TLanguage& language)
{
    return ReadResource(translations + QStringLiteral("VORN_%1.qm").arg(language.abbreviation));
}

// Whether a file holds exactly these bytes; a file of another size is not read.
bool FileHolds(const QString& path, const QByteArray& bytes)
{
    // A missing file has size 0 and fails to open, so it never holds the bytes.
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == bytes;
}

// The language list of the translation data, ordered by English name, byte by byte.
QList<TLanguage> ReadLanguageList()
{
    QList<TLanguage> list;
    const QString text = QString::fromUtf8(ReadResource(translations + QStringLiteral("languages")));
    for (const QString& line : text.split(u'\n')) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#'))
            continue;
        const QStringList fields = line.split(u';');
        bool ok = false;
        // Base 0 takes hex or decimal: "0x0409" reads as 1033.
        const uint id = fields.value(0).trimmed().toUInt(&ok, 0);
        const std::optional<TLocaleInfo> locale = ok ? LocaleById(static_cast<LANGID>(id)) : std::nullopt;
        // A line without exactly four ';' fields, or with an id that LocaleById does not know, is
        // dropped without a word.
        if (fields.size() != 4 || !locale)
            continue;
        QString name = fields[1].trimmed();
        // An empty name field falls back to the locale's English name.
        if (name.isEmpty())
            name = QString::fromLatin1(locale->englishName);
        list.append({locale->langId, name, QString::fromLatin1(locale->abbreviation), fields[3].trimmed() == u"native"});
    }
    // A stable sort keeps file order for equal names; comparing Latin-1 bytes puts capitals before
    // lower case.
    std::stable_sort(list.begin(), list.end(), [](const TLanguage& a, const TLanguage& b) {
        return a.englishName.toLatin1() < b.englishName.toLatin1();
    });
    return list;
}

} // namespace

// A translated resource module: the language's texts, read from its file.
class TTranslatedModule final : public TResourceModule {
public:
    QTranslator translator;

    QString String(int ident) const override
    {
        // The native text is looked up by ident and serves as the translation source; the context
        // is "StringTable" and the ident in decimal tells apart equal sources. The result is empty
        // where the translator has no entry.
        const QString source = NativeResourceModule().String(ident);
        if (source.isEmpty())
            return {};
        return translator.translate("StringTable", source.toUtf8().constData(), QByteArray::number(ident).constData());
    }
};

const QString TKLocalizerOnFly::registryKey = QStringLiteral("Software\\Borland\\Locales");

TKLocalizerOnFly::TKLocalizerOnFly() = default;

TKLocalizerOnFly::~TKLocalizerOnFly()
{
    if (module_) {
        // Reset to the native module before module_ is freed, so the current module never points
        // at a deleted object.
        if (&CurrentResourceModule() == module_.get())
            SetCurrentResourceModule(nullptr);
        // At the program's end Qt's application object is gone, and its
        // translators with it: there is nothing left to remove.
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(&module_->translator);
    }
}

void TKLocalizerOnFly::Fail(const QString& message) const
{
    const QByteArray text = message.toUtf8();
    MessageBoxExA(Application->MainForm(), text.constData(), "Localizer Error", MB_OK, 0);
}

const TLanguage* TKLocalizerOnFly::Find(LANGID langId) const
{
    const auto it = std::find_if(languages_.begin(), languages_.end(),
                                 [langId](const TLanguage& l) { return l.langId == langId; });
    return it == languages_.end() ? nullptr : &*it;
}

void TKLocalizerOnFly::InitLanguages(const char*, const char*)
{
    // Only an unreadable registry clears this; a value moved aside still lets later switches write
    // a fresh one.
    remember_ = true;
    try {
        languages_ = ReadLanguageList();
        const auto native = std::find_if(languages_.begin(), languages_.end(), [](const TLanguage& l) { return l.native; });
        if (native == languages_.end())
            throw Exception(QStringLiteral("Localizer is not initialized"));
        const LANGID nativeId = native->langId;

        QString saved;
        try {
            // The value is keyed by the executable's path; a missing value reads as empty and
            // gives the native language.
            saved = RegQueryString(HKEY_CURRENT_USER, registryKey, Application->ExeName()).value_or(QString());
        } catch (const ERegistryUnreadable& e) {
            // Never replace what cannot be read: this run remembers nothing.
            remember_ = false;
            Fail(e.Message());
        } catch (const ERegistryMovedAside& e) {
            Fail(e.Message());
        }
        // Set before any switch, because SwitchLanguage refuses to run until initialized_ is true.
        active_ = nativeId;
        initialized_ = true;

        // "exe" matches the "EXE" that SwitchLanguage stores for the native language; all
        // comparisons ignore case.
        if (saved.isEmpty() || saved.compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0
            || saved.compare(nativeTag, Qt::CaseInsensitive) == 0) {
            SwitchLanguage(nativeId, nativeTag);
            return;
        }
        const std::optional<TLocaleInfo> locale = LocaleByAbbreviation(saved);
        if (!locale)
            throw Exception(QStringLiteral("Language \"%1\" is not found").arg(saved));
        // A failed switch reports itself and leaves active_ at the native language.
        SwitchLanguage(locale->langId, saved);
    } catch (const Exception& e) {
        Fail(e.Message());
    }
}

void TKLocalizerOnFly::FillLanguageMenu(QMenu* menuItem, int groupIndex, bool includeNative)
{
    if (!initialized_) {
        Fail(QStringLiteral("Localizer is not initialized"));
        return;
    }
    // The group belongs to the menu and dies with it; being exclusive, it allows one check mark
    // per menu.
    auto* group = new QActionGroup(menuItem);
    group->setObjectName(QStringLiteral("LanguageGroup%1").arg(groupIndex));
    group->setExclusive(true);
    for (int index = 0; index < languages_.size(); ++index) {
        const TLanguage& language = languages_[index];
        if (language.native && !includeNative)
            continue;
        auto* item = new QAction(language.englishName, menuItem);
        item->setCheckable(true);
        // The data is an index into languages_, not a LANGID; LanguageItemClick checks it against
        // the list's size.
        item->setData(index);
        item->setActionGroup(group);
        item->setChecked(language.langId == active_);
        QObject::connect(item, &QAction::triggered, menuItem, [this, item] {
            Application->Dispatch([&] { LanguageItemClick(item); });
        });
        menuItem->addAction(item);
        items_.append(item);
        // A destroyed action leaves items_, so the check-mark loop never touches a deleted action.
        QObject::connect(item, &QObject::destroyed, menuItem, [this, item] { items_.removeAll(item); });
    }
}

void TKLocalizerOnFly::LanguageItemClick(QAction* item)
{
    const int index = item->data().toInt();
    if (index < 0 || index >= languages_.size())
        return;
    const TLanguage& language = languages_[index];
    // Qt has already moved the check mark; what counts is the language in force.
    if (language.langId != active_) {
        if (language.native)
            SwitchLanguage(language.langId, nativeTag);
        else
            SwitchLanguage(language.langId, language.abbreviation);
    }
    // Every menu's items are set again from active_, so after a failed switch the check returns to
    // the language in force.
    for (QAction* each : std::as_const(items_)) {
        const int i = each->data().toInt();
        each->setChecked(i >= 0 && i < languages_.size() && languages_[i].langId == active_);
    }
}

QString TKLocalizerOnFly::ModulePath(const TLanguage& language) const
{
    // Named after the executable, its extension replaced by the abbreviation.
    const QFileInfo exe(Application->ExeName());
    // "/opt/vorn/VORN.exe" with "ITA" gives "/opt/vorn/VORN.ITA". A name whose only dot is its
    // first character keeps the whole name.
    QString name = exe.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    return exe.absolutePath() + u'/' + name + u'.' + language.abbreviation;
}

void TKLocalizerOnFly::PutResourcesInUse(const TLanguage& language)
{
    // The native language needs no translator: the old one is uninstalled and freed.
    if (language.native) {
        SetCurrentResourceModule(nullptr);
        if (module_)
            QCoreApplication::removeTranslator(&module_->translator);
        module_.reset();
        return;
    }
    const QByteArray data = TranslationData(language);
    if (data.isEmpty())
        throw Exception(QStringLiteral("Language \"%1\" is not found").arg(language.englishName));

    const QString path = ModulePath(language);
    // The file is rewritten only when its bytes differ. exists() is false for a dangling link,
    // hence the isSymLink test before removing.
    if (!FileHolds(path, data)) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            if (!QFile::remove(path))
                throw Exception(QStringLiteral("Can not delete file \"%1\"").arg(path));
        }
        TMemoryStream stream;
        stream.Write(data.constData(), data.size());
        stream.SaveToFile(path);
    }
    auto fresh = std::make_unique<TTranslatedModule>();
    // A load that throws leaves the previous module and translator in force.
    if (!fresh->translator.load(path))
        throw Exception(QStringLiteral("Error loading resource file \"%1\"").arg(path));

    // The new module is installed before the old one is freed by the move, so no moment is left
    // without one.
    SetCurrentResourceModule(fresh.get());
    if (module_)
        QCoreApplication::removeTranslator(&module_->translator);
    QCoreApplication::installTranslator(&fresh->translator);
    module_ = std::move(fresh);
}

namespace {

// Installing or removing a translator posts every window a language change;
// delivering them now retranslates the windows before the switch returns.
void RetranslateOpenWindows()
{
    // Only LanguageChange events are delivered here; other posted events wait for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

} // namespace

bool TKLocalizerOnFly::SwitchLanguage(LANGID langId, const QString& tag)
{
    const TLanguage* language = nullptr;
    try {
        if (!initialized_)
            throw Exception(QStringLiteral("Localizer is not initialized"));
        language = Find(langId);
        if (!language) {
            const std::optional<TLocaleInfo> locale = LocaleById(langId);
            throw Exception(QStringLiteral("Language \"%1\" is not found")
                                .arg(locale ? QString::fromLatin1(locale->englishName) : tag));
        }
        PutResourcesInUse(*language);
    } catch (const Exception& e) {
        Fail(e.Message());
        return false;
    }
    // In force before the windows are retranslated: what they write anew
    // (figures in tooltips) takes the new language's digit grouping.
    active_ = langId;
    RetranslateOpenWindows();
    // The screen fonts' character set would follow the language here; Qt's text
    // is Unicode, so there is nothing to change.
    if (!remember_)
        return true;
    try {
        // The native language is stored as "EXE", which InitLanguages reads back as native.
        RegSetString(HKEY_CURRENT_USER, registryKey, Application->ExeName(),
                     language->native ? QStringLiteral("EXE") : language->abbreviation);
    } catch (const Exception& e) {
        Fail(e.Message()); // the switch stands; only remembering it failed
    }
    return true;
}

namespace {
TKLocalizerOnFly theLocalizer;
} // namespace

TKLocalizerOnFly* KLocalizerOnFly = &theLocalizer;

QLocale LanguageFigures()
{
    // Figures follow US English only when that is the active language; any other gives Italian
    // grouping.
    if (KLocalizerOnFly && KLocalizerOnFly->ActiveLanguage() == langEnglishUnitedStates)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return QLocale(QLocale::Italian, QLocale::Italy);
}
