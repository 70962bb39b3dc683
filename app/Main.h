#pragma once
// TMainForm: VORN's one window. Its components come from resources/Main.ui;
// the file pair's three button handlers live in join/FilePair.cpp.

#include "app/WaitMessage.h"
#include "join/SideFacts.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "ui_Main.h"

#include <QIcon>

#include <memory>

class TMainForm : public TForm, public Ui::TMainForm {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    TOpenDialog* OpenDialog;
    TSaveDialog* SaveDialog;

    // Event handlers.
    void FormCreate(TSender Sender);
    void BrowseOffButtonClick(TSender Sender);
    void BrowseOnButtonClick(TSender Sender);
    void FormDestroy(TSender Sender);
    void JoinFilesButtonClick(TSender Sender);
    void ExitClick(TSender Sender);

    // A file dropped on a row is taken as if chosen in that row's dialog; the
    // ON row takes one only while its button is enabled.
    void OffRowDrop(const QString& fileName);
    void OnRowDrop(const QString& fileName);

    // Puts back the files of saves that a crash interrupted (VORN killed, the
    // machine stopped), off the main thread, and tells the user of each once
    // that has ended, and of a state folder that is not the user's alone
    // (once in a run). Returns at once.
    void RestoreInterruptedSaves();
    void TellInterruptedSaves();
    void ShowInterruptedSaves(const QList<TInterruptedSave>& saves);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shared with long work, which may outlive the side it read (see ProgressWindow.h).
    using TSide = std::shared_ptr<TMemoryStream>;
    using TFacts = std::shared_ptr<TSideFacts>;
    void TakeOffFile(const QString& fileName);
    void TakeOnFile(const QString& fileName);
    bool LoadSide(TSide& side, TFacts& facts, const QString& fileName);
    void ApplyLengthRule();
    bool DropChangedSides();
    // Each side's facts as its edit box's tooltip, the joined file's as the
    // Join button's, as far as they are known.
    void ShowFacts();

    void Retranslate() override;

    TSide OnStream;
    TSide OffStream;
    QList<TInterruptedSave> FoundAtStart; // by the start's recovery, not yet told
    TFacts OnFacts; // the sides' checksums, summed behind the window
    TFacts OffFacts;
    std::unique_ptr<CWaitMessage> WaitMsg;
};

extern TMainForm* MainForm;

// VORN's icon at every size from 16 to 256 pixels: every window carries it.
QIcon VornIcon();
