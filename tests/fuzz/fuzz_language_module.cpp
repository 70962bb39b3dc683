// The language module beside the executable: whatever a VORN.ENU holds, a
// switch to English ends with the right module on disk and English in force.

#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/seam/UserInteraction.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Stands in for the user: file dialogs are cancelled and sounds ignored. Any message box aborts
// the run, so a switch that reports a problem counts as a failure.
struct Silent final : IUserInteraction {
    std::optional<QString> RunFileDialog(TFileDialogKind, const QString&) override { return std::nullopt; }
    int RunMessageBox(const TMessageBoxRequest&) override
    {
        std::abort(); // a switch that shows a box has failed
    }
    void PlaySound(unsigned) override {}
};

// Built once, as a static, so the application, temporary folder, localizer and reference English
// module outlive every input. Members are built in declaration order, so dir exists before vorn is
// named inside it.
struct World {
    int argc = 1;
    char arg0[5] = "fuzz";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app {argc, argv};
    QTemporaryDir dir;
    Silent user;
    TApplication vorn {dir.filePath("VORN")};
    TKLocalizerOnFly localizer;
    QByteArray english;

    // The config folder is moved into the temporary folder, and the silent user and the executable
    // are installed before the localizer starts. The English module is read from resources as the
    // bytes expected on disk after each switch.
    World()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        SetUserInteraction(&user);
        Application = &vorn;
        localizer.InitLanguages("", "");
        QFile qm(QStringLiteral(":/vorn/translations/VORN_ENU.qm"));
        if (!qm.open(QIODevice::ReadOnly))
            std::abort();
        english = qm.readAll();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static World world;
    const QString module = world.dir.filePath("VORN.ENU");
    QFile file(module);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();

    // Whatever VORN.ENU held, the switch must succeed, replace the file with the built-in module
    // and put the English string 501 in force.
    if (!world.localizer.SwitchLanguage(langEnglishUnitedStates, QStringLiteral("ENU")))
        std::abort();
    QFile written(module);
    if (!written.open(QIODevice::ReadOnly) || written.readAll() != world.english)
        std::abort();
    if (LoadStr(501) != QLatin1String("Operation complete"))
        std::abort();
    // Switching back to Italian means the next input again starts from a language other than
    // English; its result is not checked.
    world.localizer.SwitchLanguage(langItalian, QStringLiteral("ntv"));
    return 0;
}
