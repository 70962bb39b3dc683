#include "app/Main.h"

#include "platform/localizer/KLocalizerOnFly.h"

#include <QIcon>

TMainForm* MainForm = nullptr;

namespace {
// The window was laid out where the window font's text is 13 pixels high.
constexpr int designTextHeight = 13;
constexpr QSize designClientSize(434, 180);
} // namespace

TMainForm::TMainForm(QWidget* parent)
    : TForm(parent), OpenDialog(new TOpenDialog(this)), SaveDialog(new TSaveDialog(this))
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/vorn/pictures/MAINICON.ico")));
    Loaded(designTextHeight, designClientSize);

    OnClick(BrowseOffButton, &TMainForm::BrowseOffButtonClick);
    OnClick(BrowseOnButton, &TMainForm::BrowseOnButtonClick);
    OnClick(JoinFilesButton, &TMainForm::JoinFilesButtonClick);
    OnClick(Exit, &TMainForm::ExitClick);
    RunHandler(&TMainForm::FormCreate);
}

TMainForm::~TMainForm()
{
    RunHandler(&TMainForm::FormDestroy);
}

void TMainForm::FormCreate(TSender)
{
    WaitMsg = std::make_unique<CWaitMessage>();
    OnStream.reset();
    OffStream.reset();
    KLocalizerOnFly->FillLanguageMenu(Languages, 1, true);
}

void TMainForm::Retranslate()
{
    retranslateUi(this);
}

void TMainForm::FormDestroy(TSender)
{
    WaitMsg.reset();
}

void TMainForm::ExitClick(TSender)
{
    close();
}
