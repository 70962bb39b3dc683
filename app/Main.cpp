#include "app/Main.h"

#include "app/BackgroundWork.h"
#include "app/JournalQuestion.h"
#include "app/ProgressWindow.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/StateFolder.h"
#include "platform/vcl/DiskFailures.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

TMainForm* MainForm = nullptr;

namespace {

// The one local file, not a folder, that a drag carries; nothing for anything else.
std::optional<QString> DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return std::nullopt;
    const QUrl url = data->urls().front();
    if (!url.isLocalFile())
        return std::nullopt;
    const QFileInfo file(url.toLocalFile());
    if (file.isDir())
        return std::nullopt;
    return file.absoluteFilePath();
}

// The window was laid out where the window font's text is 13 pixels high.
constexpr int designTextHeight = 13;
constexpr QSize designClientSize(434, 180);
} // namespace

QIcon VornIcon()
{
    // MAINICON at 24 pixels, as the window always showed it; every other size
    // drawn for that size, for docks, task switchers and title bars.
    QIcon icon(QStringLiteral(":/vorn/pictures/MAINICON.ico"));
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/vorn/icons/hicolor/%1x%1/apps/it.vorn.VORN.png").arg(size), QSize(size, size));
    return icon;
}

TMainForm::TMainForm(QWidget* parent)
    : TForm(parent), OpenDialog(new TOpenDialog(this)), SaveDialog(new TSaveDialog(this))
{
    setupUi(this);
    setWindowIcon(VornIcon());
    // The sky blue is the window's own; the menu bar keeps the desktop's colours.
    QPalette menuColours = QApplication::palette(MainMenu1);
    menuColours.setColor(QPalette::Window, menuColours.color(QPalette::Window));
    MainMenu1->setPalette(menuColours);
    Loaded(designTextHeight, designClientSize);

    OnClick(BrowseOffButton, &TMainForm::BrowseOffButtonClick);
    OnClick(BrowseOnButton, &TMainForm::BrowseOnButtonClick);
    OnClick(JoinFilesButton, &TMainForm::JoinFilesButtonClick);
    OnClick(Exit, &TMainForm::ExitClick);
    for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Image1), static_cast<QWidget*>(OffEdit),
                       static_cast<QWidget*>(Label2), static_cast<QWidget*>(Image2), static_cast<QWidget*>(OnEdit)}) {
        w->setAcceptDrops(true);
        w->installEventFilter(this);
    }
    RunHandler(&TMainForm::FormCreate);
    // A side whose file changed in a way VORN could not keep away from it
    // is let go, and the user told, as soon as it happens.
    SetStreamChangedHandler([this] {
        QMetaObject::invokeMethod(this, [this] { DropChangedSides(); }, Qt::QueuedConnection);
    });
    // A save that died, found beside a file being loaded or saved over, and
    // a state folder that is not the user's alone, are told once the work in
    // hand is over.
    const auto tell = [this] {
        QMetaObject::invokeMethod(this, [this] { TellInterruptedSaves(); }, Qt::QueuedConnection);
    };
    SetInterruptedSaveHandler(tell);
    SetStateFolderDoubtHandler(tell);
    SetUnkeyedJournalQuestion([this](const QString& fileName, const QString& journal) {
        return AskOfUnkeyedJournal(this, [this] { return WaitMsg.get(); }, fileName, journal);
    });
}

TMainForm::~TMainForm()
{
    for (const TFacts& facts : {OffFacts, OnFacts}) {
        if (facts)
            facts->Discard(); // a join left to itself may hold them yet
    }
    SetStreamChangedHandler({});
    SetInterruptedSaveHandler({});
    SetStateFolderDoubtHandler({});
    SetUnkeyedJournalQuestion({});
    RunHandler(&TMainForm::FormDestroy);
}

void TMainForm::FormCreate(TSender)
{
    WaitMsg = std::make_unique<CWaitMessage>();
    OnStream.reset();
    OffStream.reset();
    KLocalizerOnFly->FillLanguageMenu(Languages, 1, true);
}

void TMainForm::RestoreInterruptedSaves()
{
    SetKeptContentLabel(LoadStr(STR_KEPT_CONTENT));
    // Off the main thread: a disk that does not answer never holds the window
    // up. What was found is told once the recovery has ended, after those
    // found before the window was up (the settings are saved as VORN starts).
    auto found = std::make_shared<QList<TInterruptedSave>>();
    RunInBackground(this, [found] { *found = RecoverInterruptedSaves(); }, [this, found] {
        FoundAtStart = TakeInterruptedSaves() + *found;
        TellInterruptedSaves();
    });
}

void TMainForm::TellInterruptedSaves()
{
    if (WorkRunning()) {
        QTimer::singleShot(100, this, [this] { TellInterruptedSaves(); });
        return;
    }
    for (const TStateFolderDoubt& doubt : TakeStateFolderDoubts())
        WaitMsg->ShowText(LoadStrFilled(STR_STATE_FOLDER_SHARED, {doubt.stateFolder, StateFolderFlawText(doubt)}),
                          mkWarning, 0);
    QList<TInterruptedSave> found = std::exchange(FoundAtStart, {});
    found += TakeInterruptedSaves();
    ShowInterruptedSaves(found);
}

void TMainForm::ShowInterruptedSaves(const QList<TInterruptedSave>& saves)
{
    for (const TInterruptedSave& save : saves) {
        switch (save.outcome) {
        case TRecovery::Restored:
            WaitMsg->ShowText(LoadStrFilled(STR_SAVE_RESTORED, {save.fileName}), mkInformation, 0);
            break;
        case TRecovery::KeptAside:
            WaitMsg->ShowText(LoadStrFilled(STR_SAVE_NOT_RESTORED, {save.fileName, save.keptAt}), mkWarning, 0);
            break;
        case TRecovery::Stranded:
            WaitMsg->ShowText(LoadStrFilled(STR_SAVE_STRANDED, {save.fileName, save.reason, save.keptAt}), mkWarning, 0);
            break;
        case TRecovery::Unproven:
            WaitMsg->ShowText(LoadStrFilled(STR_SAVE_UNPROVEN, {save.fileName, save.keptAt}), mkWarning, 0);
            break;
        }
    }
}

void TMainForm::Retranslate()
{
    retranslateUi(this);
    SetKeptContentLabel(LoadStr(STR_KEPT_CONTENT));
    ShowFacts();
}

void TMainForm::FormDestroy(TSender)
{
    WaitMsg.reset();
}

void TMainForm::ExitClick(TSender)
{
    close();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool offRow = watched == Label1 || watched == Image1 || watched == OffEdit;
    const bool onRow = watched == Label2 || watched == Image2 || watched == OnEdit;
    if (!offRow && !onRow)
        return TForm::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DroppedFile(drag->mimeData()) && (offRow || BrowseOnButton->isEnabled()))
            drag->acceptProposedAction();
        else
            drag->ignore(); // not even text into the edit boxes: they show paths only
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const std::optional<QString> file = DroppedFile(drop->mimeData());
        if (!file) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        Application->Dispatch([&] { offRow ? OffRowDrop(*file) : OnRowDrop(*file); });
        return true;
    }
    default:
        return TForm::eventFilter(watched, event);
    }
}
