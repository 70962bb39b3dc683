#include "platform/vcl/FileChooser.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The words of the window are those every Qt program's file dialog shows, in
// the desktop's language when Qt's translations for it are loaded.
QString QtWords(const char* text)
{
    return QCoreApplication::translate("QFileDialog", text);
}

// Icons and type names from the kind of entry alone. Qt's own provider reads
// each file's first bytes to guess its type, and a read of /proc/kmsg, a FIFO
// or a dead network mount never returns.
class TKindOnlyIcons final : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override
    {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override
    {
        return info.isDir() ? QtWords("Folder") : QtWords("File");
    }
};

bool IsReturn(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

} // namespace

TFileChooser::TFileChooser(TFileDialogKind kind, const QString& initialName, QWidget* parent)
    : QDialog(parent), model_(new QFileSystemModel(this)), list_(new QTreeView(this)), lookIn_(new QComboBox(this)),
      name_(new QLineEdit(this))
{
    setWindowTitle(kind == TFileDialogKind::Save ? QtWords("Save As") : QtWords("Open"));
    setSizeGripEnabled(true);

    static TKindOnlyIcons icons; // outlives every window and its model's thread
    model_->setIconProvider(&icons);
    model_->setOption(QFileSystemModel::DontUseCustomDirectoryIcons);
    model_->setFilter(QDir::AllDirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    model_->setReadOnly(true);

    auto* lookInLabel = new QLabel(QtWords("Look in:"), this);
    lookInLabel->setBuddy(lookIn_);
    lookIn_->setObjectName(QStringLiteral("lookInCombo"));
    lookIn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* parentButton = new QToolButton(this);
    parentButton->setObjectName(QStringLiteral("toParentButton"));
    parentButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent, nullptr, this));
    parentButton->setToolTip(QtWords("Parent Directory"));
    parentButton->setAccessibleName(QtWords("Parent Directory"));
    parentButton->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    parentButton->setAutoRaise(true);
    auto* top = new QHBoxLayout;
    top->addWidget(lookInLabel);
    top->addWidget(lookIn_);
    top->addWidget(parentButton);

    list_->setObjectName(QStringLiteral("fileList"));
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(true);
    list_->sortByColumn(0, Qt::AscendingOrder);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(3, fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00 AM")) + 24);
    list_->installEventFilter(this);

    auto* nameLabel = new QLabel(QtWords("File &name:"), this);
    nameLabel->setBuddy(name_);
    name_->setObjectName(QStringLiteral("fileNameEdit"));
    auto* buttons = new QDialogButtonBox(
        (kind == TFileDialogKind::Save ? QDialogButtonBox::Save : QDialogButtonBox::Open) | QDialogButtonBox::Cancel,
        this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    QPushButton* confirm = buttons->button(kind == TFileDialogKind::Save ? QDialogButtonBox::Save : QDialogButtonBox::Open);
    confirm->setDefault(true);
    confirm->setEnabled(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(nameLabel);
    bottom->addWidget(name_);
    bottom->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_);
    layout->addLayout(bottom);
    setTabOrder(name_, buttons);
    setTabOrder(buttons, list_);
    setTabOrder(list_, lookIn_);

    connect(buttons, &QDialogButtonBox::accepted, this, &TFileChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFileChooser::reject);
    connect(name_, &QLineEdit::textChanged, confirm, [confirm](const QString& text) { confirm->setEnabled(!text.isEmpty()); });
    connect(parentButton, &QToolButton::clicked, this, [this] { EnterFolder(QFileInfo(folder_).path()); });
    connect(lookIn_, &QComboBox::activated, this, [this](int row) { EnterFolder(lookIn_->itemData(row).toString()); });
    connect(list_, &QTreeView::doubleClicked, this, &TFileChooser::EntryChosen);
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TFileChooser::EntrySelected);

    if (initialName.isEmpty()) {
        EnterFolder(QDir::currentPath());
    } else {
        const QFileInfo initial(initialName);
        EnterFolder(initial.absolutePath());
        name_->setText(initial.fileName());
        name_->selectAll();
    }
    name_->setFocus();
    resize(640, 420);
}

void TFileChooser::EnterFolder(const QString& folder)
{
    QString path = QDir::cleanPath(folder.isEmpty() ? QDir::homePath() : folder);
    while (!QFileInfo(path).isDir() && path != QStringLiteral("/"))
        path = QFileInfo(path).path();
    folder_ = path;
    list_->setRootIndex(model_->setRootPath(folder_));
    list_->clearSelection();
    list_->setCurrentIndex(QModelIndex());
    FillLookIn();
}

void TFileChooser::FillLookIn()
{
    lookIn_->clear();
    for (QString path = folder_;; path = QFileInfo(path).path()) {
        lookIn_->addItem(model_->iconProvider()->icon(QFileIconProvider::Folder), QDir::toNativeSeparators(path), path);
        if (path == QStringLiteral("/") || path == QFileInfo(path).path())
            break;
    }
    lookIn_->setCurrentIndex(0);
}

// An entry picked with the keyboard or the mouse puts a file's name in the box,
// as it is; a folder leaves the box alone.
void TFileChooser::EntrySelected(const QModelIndex& index)
{
    if (index.isValid() && list_->hasFocus() && !model_->isDir(index))
        name_->setText(model_->fileName(index));
}

// Double click or Enter on an entry: a folder opens, a file is the answer.
void TFileChooser::EntryChosen(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (model_->isDir(index)) {
        EnterFolder(model_->filePath(index));
        return;
    }
    name_->setText(model_->fileName(index));
    accept();
}

// The name in the box, whole: relative to the folder listed, or absolute when
// it starts with a slash. A name that is a folder opens it.
void TFileChooser::accept()
{
    const QString text = name_->text();
    if (text.isEmpty())
        return;
    QString folder = folder_;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    const QString path = text.startsWith(u'/') ? text : folder + text;
    if (QFileInfo(path).isDir()) {
        EnterFolder(path);
        name_->clear();
        return;
    }
    chosen_ = path;
    QDialog::accept();
}

bool TFileChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsReturn(key)) {
            EntryChosen(list_->currentIndex());
            return true; // not the window's default button as well
        }
        if (key->key() == Qt::Key_Backspace) {
            EnterFolder(QFileInfo(folder_).path());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
