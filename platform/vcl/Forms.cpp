/*
 * Runs the Qt side of the program. TQtRuntime builds Qt's application object and installs Qt's own
 * translations. The single TApplication behind the global Application shows the main form, runs
 * the event loop and turns exceptions that escape handlers into an error box. After loading, a
 * form scales its designed geometry to the real text height, sizes its labels, binds the Return,
 * Alt and F10 keys and adjusts its text colour for contrast, and it redoes part of this on palette
 * and language changes. Handlers bound through BindClick run inside Application->Dispatch, so
 * their exceptions end in ShowException. TQtRuntime must exist before TApplication::Initialize is
 * called.
 */
#include "platform/vcl/Forms.h"

#include "platform/seam/UserInteraction.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/MessageBox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSettings>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Resolves the link /proc/self/exe to the executable's full path; canonicalFilePath gives an empty
// string when it cannot be resolved.
QString RunningExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Constructed during static initialization, before TQtRuntime creates Qt's application object, so
// its executable name comes from /proc/self/exe.
TApplication theApplication;

} // namespace

TApplication* Application = &theApplication;

// argc_ is 1, so Qt sees only the program name (or "VORN" when none is given); QApplication keeps
// references to argc and argv, which is why they are members that outlive app_.
TQtRuntime::TQtRuntime(const char* programName)
    : argv_ {const_cast<char*>(programName ? programName : "VORN"), nullptr}
{
    // Qt's file dialog keeps its history in QtProject.conf under the user's
    // settings path: point that path where no file can ever be made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    // Created only after both setPath calls, which Qt requires to come before any QSettings object
    // exists.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    qtTexts_ = std::make_unique<QTranslator>();
    // Looks up qtbase_<locale>.qm in Qt's translation folder (for de_DE, qtbase_de_DE.qm and then
    // qtbase_de.qm); when none loads, Qt's English texts stay.
    if (qtTexts_->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts_.get());
}

TQtRuntime::~TQtRuntime()
{
    // Members are destroyed in reverse order (qtTexts_ and then app_), so the translator is
    // removed while the application object still exists.
    QCoreApplication::removeTranslator(qtTexts_.get());
}

TApplication::TApplication(QString exeName) : exeName_(std::move(exeName))
{
    if (exeName_.isEmpty())
        exeName_ = RunningExecutable();
}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    Q_ASSERT(QApplication::instance());
    // Makes exec() in Run return once the last visible window closes.
    QApplication::setQuitOnLastWindowClosed(true);
}

void TApplication::SetMainForm(QWidget* form)
{
    mainForm_ = form;
}

void TApplication::Run()
{
    // With no main form (for instance when the form's constructor threw inside CreateForm's
    // Dispatch), no event loop runs at all.
    if (mainForm_) {
        mainForm_->show();
        QApplication::exec();
        delete mainForm_.data();
    }
}

// "/usr/bin/VORN.bin" gives "VORN.bin", then "VORN", then "Vorn"; the first character is kept as
// it is, so "vORN" becomes "vorn", and names of zero or one character pass unchanged.
QString ApplicationTitleFor(const QString& exeName)
{
    QString name = ExtractFileName(exeName);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name.left(255);
}

QString TApplication::Title() const
{
    return ApplicationTitleFor(exeName_);
}

// The period is appended only when the last character's code is above 0x2E: "Disk full" and "Error
// 5" gain one, while "Done." and "Failed!" ('!' is 0x21) stay as they are.
QString ExceptionDisplayText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void TApplication::ShowException(const Exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    const QByteArray text = ExceptionDisplayText(e.Message()).toUtf8();
    const QByteArray caption = Title().toUtf8();
    // The owner is the active window, else the main form while it is visible, else none.
    QWidget* owner = QApplication::activeWindow();
    if (!owner && mainForm_ && mainForm_->isVisible())
        owner = mainForm_;
    MessageBoxExA(owner, text.constData(), caption.constData(), MB_OK | MB_ICONSTOP, 0);
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        // Rethrows the exception only to sort it by type. bad_alloc is shown as "Out of memory",
        // and anything else as an Exception with an empty message, which gives a box with only the
        // caption.
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::bad_alloc&) {
        ShowException(EOutOfMemory());
    } catch (...) {
        ShowException(Exception(QString()));
    }
}

TForm::TForm(QWidget* parent) : QMainWindow(parent) {}

// Integer scaling truncates: with a design height of 13 and a real height of 16, x = 100 becomes
// 1600 / 13 = 123. Only direct children of the central widget move, and their own children keep
// their positions. A non-positive designTextHeight turns scaling off. The menu bar's preferred
// height is added so that the client area keeps clientSize.
void TForm::Loaded(int designTextHeight, QSize clientSize)
{
    const int textHeight = QFontMetrics(font()).height();
    QWidget* client = centralWidget();
    if (textHeight != designTextHeight && designTextHeight > 0) {
        const auto scale = [&](int v) { return v * textHeight / designTextHeight; };
        for (QWidget* w : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect g = w->geometry();
            w->setGeometry(scale(g.x()), scale(g.y()), scale(g.width()), scale(g.height()));
        }
        clientSize = QSize(scale(clientSize.width()), scale(clientSize.height()));
    }
    AutoSizeLabels();
    BindKeys();
    KeepTextReadable();
    const int menuHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
    resize(clientSize.width(), clientSize.height() + menuHeight);
}

namespace {

double Luminance(const QColor& c)
{
    // sRGB channels are linearized and weighted into relative luminance as WCAG defines it, which
    // runs from 0 for black to 1 for white.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Interpolates each sRGB channel linearly: t = 0 gives a and t = 1 gives b. Alpha is not carried
// over and stays opaque.
QColor Mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

constexpr double readableContrast = 4.5;

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // Symmetric in its arguments; black on white gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& text, const QColor& ground)
{
    if (ContrastRatio(text, ground) >= readableContrast)
        return text;
    // Each step moves 1/64 further towards black and then towards white, and the first pass wins,
    // so the result is the smallest change, with black preferred at equal steps.
    for (int step = 1; step <= 64; ++step) {
        const double t = step / 64.0;
        for (const QColor& end : {QColor(Qt::black), QColor(Qt::white)}) {
            const QColor candidate = Mix(text, end, t);
            // A little beyond the minimum, so that 8-bit drawing keeps it.
            if (ContrastRatio(candidate, ground) >= readableContrast + 0.1)
                return candidate;
        }
    }
    // At step 64 the candidates are pure black and pure white: black reaches 4.6 only when the
    // ground's luminance is at least 0.18, and white only when it is at most about 0.178. A ground
    // between those two values reaches neither, and this line picks the better of the two.
    return Luminance(ground) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
}

void TForm::KeepTextReadable()
{
    // Starts each time from the desktop's window-text colour, not the form's current one, so a
    // later palette change is judged afresh rather than on an already adjusted colour.
    const QPalette desktop = QApplication::palette(this);
    QPalette own = palette();
    bool changed = false;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = ReadableOn(desktop.color(group, QPalette::WindowText), own.color(group, QPalette::Window));
        if (own.color(group, QPalette::WindowText) != text) {
            own.setColor(group, QPalette::WindowText, text);
            changed = true;
        }
    }
    if (changed)
        setPalette(own);
}

void TForm::BindKeys()
{
    // Only push buttons that exist now get the filter; buttons added later do not.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->installEventFilter(this);
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, this, [this] {
        if (QMenuBar* bar = menuBar(); bar && !bar->actions().isEmpty())
            bar->setActiveAction(bar->actions().front());
    });
    BindMenuKeys();
}

void TForm::BindMenuKeys()
{
    // Deletes the previous shortcuts so that repeated calls on language change do not pile up.
    qDeleteAll(menuKeys_);
    menuKeys_.clear();
    QMenuBar* bar = menuBar();
    if (!bar)
        return;
    for (QAction* menu : bar->actions()) {
        const QString title = menu->text();
        // Qt marks an access key with '&'. A title such as "File" gets Alt+F; two titles with the
        // same first letter get the same key sequence, which Qt treats as ambiguous.
        if (title.isEmpty() || title.contains(u'&') || !title[0].isLetterOrNumber())
            continue; // a title with an access key of its own keeps it
        auto* key = new QShortcut(QKeySequence(QStringLiteral("Alt+") + title[0].toUpper()), this);
        connect(key, &QShortcut::activated, this, [bar, menu] { bar->setActiveAction(menu); });
        menuKeys_.append(key);
    }
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QPushButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad's Enter carries KeypadModifier, which is masked off so that it counts like
        // Return; Shift+Return and other modified presses pass on untouched.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (button && enter && modifiers == Qt::NoModifier && button->isEnabled()) {
            button->animateClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm::AutoSizeLabels()
{
    for (QLabel* label : findChildren<QLabel*>()) {
        // Labels with empty text keep their designed size.
        if (!label->text().isEmpty())
            label->resize(label->sizeHint());
    }
}

void TForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange)
        KeepTextReadable();
    // Retranslate comes first, so labels are sized to the new texts and menu keys are built from
    // the new titles' first letters.
    if (event->type() == QEvent::LanguageChange) {
        Retranslate();
        AutoSizeLabels();
        BindMenuKeys();
    }
}

void TForm::BindClick(QAbstractButton* button, std::function<void(QObject*)> handler)
{
    // The handler is copied into the connection. The inner lambda's reference capture holds
    // because Dispatch runs it at once. The connection ends when the form, as context object, is
    // destroyed.
    QObject::connect(button, &QAbstractButton::clicked, this,
                     [button, handler] { Application->Dispatch([&] { handler(button); }); });
}

void TForm::BindClick(QAction* action, std::function<void(QObject*)> handler)
{
    QObject::connect(action, &QAction::triggered, this,
                     [action, handler] { Application->Dispatch([&] { handler(action); }); });
}

TBusyCursor::TBusyCursor()
{
    // Override cursors stack, and the destructor restores one level, so nested TBusyCursor objects
    // unwind correctly.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            window->repaint();
    }
    // Hands the drawing and the pointer to the window system; no input is
    // taken, so no other handler can start meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TBusyCursor::~TBusyCursor()
{
    QApplication::restoreOverrideCursor();
}
