// The file pair: the OFF and ON files as they were when chosen, the equal-length
// rule, and the writing of the joined file (OFF bytes, then ON bytes).

#include "app/Main.h"
#include "app/ProgressWindow.h"
#include "join/FactsText.h"
#include "resources/StringTable.h"
#include "platform/vcl/FactsTable.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/MessageBox.h"

#include <QTimer>

namespace {

// What is known of a side's figures; a side with no summing has its length alone.
TKnownChecksums KnownOf(const std::shared_ptr<TSideFacts>& facts, qint64 length)
{
    if (facts)
        return facts->Known();
    TKnownChecksums known;
    known.length = length;
    return known;
}

} // namespace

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
    if (!LoadSide(OffStream, OffFacts, fileName)) {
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
    if (!LoadSide(OnStream, OnFacts, fileName)) {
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
    const TFacts offFacts = OffFacts, onFacts = OnFacts;
    const qint64 offLength = OffStream->Size(), onLength = OnStream->Size();
    try {
        const QString fileName = SaveDialog->FileName;
        const TWorkOutcome outcome = RunWithProgress(this, fileName, offLength + onLength, TWorkPhase::Writing,
                                                     [off = OffStream, on = OnStream, fileName] {
                                                         const TSha1sHeldBack quiet;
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
    // The sides' figures may still be coming: the box shows them as they do.
    WaitMsg->ShowById(STR_OPERATION_DONE, mkInformation, MB_OK, std::function<QString()>([=] {
                          return JoinDoneFactsText(offLength + onLength, KnownOf(offFacts, offLength),
                                                   KnownOf(onFacts, onLength));
                      }));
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
    for (auto [side, facts, edit] : {std::tuple {&OffStream, &OffFacts, OffEdit}, std::tuple {&OnStream, &OnFacts, OnEdit}}) {
        if (!*side || !(*side)->Changed())
            continue;
        side->reset();
        facts->reset();
        JoinFilesButton->setEnabled(false);
        ShowFacts();
        dropped = true;
        WaitMsg->ShowText(LoadStr(STR_SIDE_CHANGED).replace(QStringLiteral("%s"), edit->text()), mkError, MB_OK);
    }
    return dropped;
}

// Replaces a side with the named file and starts summing it (the old side's
// figures are dropped). A load that fails leaves the side not loaded and the
// pair unjoinable, then lets the failure go on to the display. A load the
// user stops leaves the side as it was: false then.
bool TMainForm::LoadSide(TSide& side, TFacts& facts, const QString& fileName)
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
        facts.reset();
        JoinFilesButton->setEnabled(false);
        ShowFacts();
        throw;
    }
    side = std::move(fresh);
    facts = TSideFacts::Start(side, [this] {
        QMetaObject::invokeMethod(this, [this] { ShowFacts(); }, Qt::QueuedConnection);
    });
    ShowFacts();
    return true;
}

// The pair can be joined exactly when both sides are loaded with equal lengths.
void TMainForm::ApplyLengthRule()
{
    if (!OffStream || !OnStream) {
        JoinFilesButton->setEnabled(false);
        ShowFacts();
        return;
    }
    if (OffStream->Size() == OnStream->Size()) {
        JoinFilesButton->setEnabled(true);
        ShowFacts();
        return;
    }
    WaitMsg->ShowById(STR_LENGTH_MISMATCH, mkError, MB_OK, MismatchFactsText(OffStream->Size(), OnStream->Size()));
    JoinFilesButton->setEnabled(false);
    ShowFacts();
}

void TMainForm::ShowFacts()
{
    const auto side = [](const TSide& stream, const TFacts& facts) {
        return stream ? SideFactsText(KnownOf(facts, stream->Size())) : QString();
    };
    OffEdit->setToolTip(side(OffStream, OffFacts));
    OnEdit->setToolTip(side(OnStream, OnFacts));
    const bool paired = OffStream && OnStream && OffStream->Size() == OnStream->Size();
    const QString joined = paired ? JoinedFactsText(OffStream->Size() + OnStream->Size(),
                                                    KnownOf(OffFacts, OffStream->Size()), KnownOf(OnFacts, OnStream->Size()))
                                  : QString();
    // Drawn as a table; read out as the lines it is drawn from.
    JoinFilesButton->setToolTip(paired ? FactsTable(joined) : QString());
    JoinFilesButton->setAccessibleDescription(joined);
}
