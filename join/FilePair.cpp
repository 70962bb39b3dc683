// The file pair: the OFF and ON files as they were when chosen, the equal-length
// rule, and the writing of the joined file (OFF bytes, then ON bytes).

#include "app/Main.h"
#include "app/ProgressWindow.h"
#include "resources/StringTable.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/MessageBox.h"

#include <QTimer>

void TMainForm::BrowseOffButtonClick(TSender)
{
    if (OpenDialog->Execute())
        TakeOffFile(OpenDialog->FileName);
}

void TMainForm::BrowseOnButtonClick(TSender)
{
    if (OpenDialog->Execute())
        TakeOnFile(OpenDialog->FileName);
}

void TMainForm::OffRowDrop(const QString& fileName)
{
    OpenDialog->FileName = fileName; // the dialog comes up on it next time, as after a choice
    TakeOffFile(fileName);
}

void TMainForm::OnRowDrop(const QString& fileName)
{
    if (!BrowseOnButton->isEnabled())
        return;
    OpenDialog->FileName = fileName;
    TakeOnFile(fileName);
}

void TMainForm::TakeOffFile(const QString& fileName)
{
    const QString previous = OffEdit->text();
    OffEdit->setText(fileName);
    if (!LoadSide(OffStream, fileName)) {
        OffEdit->setText(previous); // stopped by the user: as before the choice
        return;
    }
    BrowseOnButton->setEnabled(true);
    ApplyLengthRule();
}

void TMainForm::TakeOnFile(const QString& fileName)
{
    const QString previous = OnEdit->text();
    OnEdit->setText(fileName);
    if (!LoadSide(OnStream, fileName)) {
        OnEdit->setText(previous);
        return;
    }
    ApplyLengthRule();
}

void TMainForm::JoinFilesButtonClick(TSender)
{
    if (!OffStream || !OnStream)
        return;
    if (DropChangedSides() || !SaveDialog->Execute())
        return;
    try {
        const QString fileName = SaveDialog->FileName;
        const TWorkOutcome outcome = RunWithProgress(this, fileName, OffStream->Size() + OnStream->Size(),
                                                     TWorkPhase::Writing, [off = OffStream, on = OnStream, fileName] {
                                                         SaveStreamsToFile(fileName, {off.get(), on.get()});
                                                     });
        // Stopped, left to itself, or written while VORN closes: nothing to say.
        if (outcome.cancelled || outcome.abandoned || outcome.closing)
            return;
    } catch (...) {
        // Nothing was written; where a side's file changed meanwhile, that is the news.
        if (DropChangedSides())
            return;
        throw;
    }
    WaitMsg->ShowById(STR_OPERATION_DONE, mkInformation, MB_OK);
}

// Lets go of each side whose bytes may no longer be the file's as chosen,
// naming its file in a box; the pair can then not be joined until it is
// chosen again. True when there was one.
bool TMainForm::DropChangedSides()
{
    if (WorkRunning()) { // a side is being read: after the work, which tells of it itself
        QTimer::singleShot(100, this, [this] { DropChangedSides(); });
        return false;
    }
    bool dropped = false;
    for (auto [side, edit] : {std::pair {&OffStream, OffEdit}, std::pair {&OnStream, OnEdit}}) {
        if (!*side || !(*side)->Changed())
            continue;
        side->reset();
        JoinFilesButton->setEnabled(false);
        dropped = true;
        WaitMsg->ShowText(LoadStr(STR_SIDE_CHANGED).replace(QStringLiteral("%s"), edit->text()), mkError, MB_OK);
    }
    return dropped;
}

// Replaces a side with the named file. A load that fails leaves the side not
// loaded and the pair unjoinable, then lets the failure go on to the display.
// A load the user stops leaves the side as it was: false then.
bool TMainForm::LoadSide(TSide& side, const QString& fileName)
{
    auto fresh = std::make_shared<TMemoryStream>();
    try {
        const TWorkOutcome outcome = RunWithProgress(this, fileName, 0, TWorkPhase::Reading,
                                                     [fresh, fileName] { fresh->LoadFromFile(fileName); });
        if (outcome.cancelled || outcome.abandoned)
            return false;
    } catch (const EAbort&) {
        return false;
    } catch (...) {
        side.reset();
        JoinFilesButton->setEnabled(false);
        throw;
    }
    side = std::move(fresh);
    return true;
}

// The pair can be joined exactly when both sides are loaded with equal lengths.
void TMainForm::ApplyLengthRule()
{
    if (!OffStream || !OnStream) {
        JoinFilesButton->setEnabled(false);
        return;
    }
    if (OffStream->Size() == OnStream->Size()) {
        JoinFilesButton->setEnabled(true);
        return;
    }
    WaitMsg->ShowById(STR_LENGTH_MISMATCH, mkError, MB_OK);
    JoinFilesButton->setEnabled(false);
}
