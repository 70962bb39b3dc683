#pragma once
// The application object, forms and the display of exceptions that leave an
// event handler.

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QAbstractButton;
class QApplication;
class QTranslator;
class QAction;
class Exception;

// Qt's runtime as VORN runs it. It is made from the program's name alone, so
// no argument reaches Qt (VORN reads no command line). Qt's own texts (the file
// dialogs, the boxes' buttons) follow the desktop's language, whichever
// language VORN's own texts are in. Nothing of Qt's is persisted.
class TQtRuntime {
public:
    explicit TQtRuntime(const char* programName);
    ~TQtRuntime();
    TQtRuntime(const TQtRuntime&) = delete;
    TQtRuntime& operator=(const TQtRuntime&) = delete;

private:
    int argc_ = 1;
    char* argv_[2];
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QTranslator> qtTexts_;
};

class TApplication {
public:
    // exeName: the running executable's full path (read from the system when empty).
    explicit TApplication(QString exeName = QString());
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Readies the application object. Qt's own application object must exist
    // by then (the entry point creates it first, as every text and box needs it).
    void Initialize();

    // Creates a form as the main form and stores it in the given global.
    template <class TFormClass>
    void CreateForm(TFormClass*& reference)
    {
        reference = nullptr;
        Dispatch([&] { reference = new TFormClass(); });
        if (reference)
            SetMainForm(reference);
    }

    // Shows the main form and runs the message loop until it closes, then destroys it.
    void Run();

    QString ExeName() const { return exeName_; }
    QWidget* MainForm() const { return mainForm_; }
    // Derived from the executable's file name: cut before its first ".", the
    // first character kept, the rest lower-cased; at most 255 characters.
    QString Title() const;

    // The exception display: EAbort is dropped, any other Exception shown in an
    // error box owned by the active window (the main form when Qt reports
    // none, as right after a dialog closed), captioned with the title.
    void ShowException(const Exception& e);
    // The same for whatever exception is being handled (call from a catch block).
    void HandleException(std::exception_ptr error);

    // Runs an event handler; an exception that leaves it goes to the display.
    template <class F>
    void Dispatch(F&& handler) noexcept
    {
        try {
            handler();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

private:
    void SetMainForm(QWidget* form);

    QString exeName_;
    QPointer<QWidget> mainForm_;
};

// The application title rule, on its own for reuse and testing.
QString ApplicationTitleFor(const QString& exeName);
// The message as the exception display shows it: "." appended when the last
// character's code is above that of ".".
QString ExceptionDisplayText(const QString& message);

extern TApplication* Application;

// The clicked control or menu item.
using TSender = QObject*;

// A form: its components come from its Designer description, then its
// creation handler runs; its destruction handler runs when it is destroyed.
class QShortcut;

class TForm : public QMainWindow {
public:
    explicit TForm(QWidget* parent = nullptr);

protected:
    // After the description is loaded: labels sized to their text, every
    // position and size scaled when the window font's text height differs
    // from the designed one, and the client area set.
    void Loaded(int designTextHeight, QSize clientSize);

    template <class Form>
    void OnClick(QAbstractButton* button, void (Form::*handler)(TSender))
    {
        BindClick(button, [this, handler](QObject* sender) { (static_cast<Form*>(this)->*handler)(sender); });
    }
    template <class Form>
    void OnClick(QAction* action, void (Form::*handler)(TSender))
    {
        BindClick(action, [this, handler](QObject* sender) { (static_cast<Form*>(this)->*handler)(sender); });
    }
    template <class Form>
    void RunHandler(void (Form::*handler)(TSender))
    {
        Application->Dispatch([&] { (static_cast<Form*>(this)->*handler)(this); });
    }

    void AutoSizeLabels();
    // The keyboard as on a Windows form and a Linux desktop: Return clicks
    // the focused button as Space does; Alt and a menu's first letter opens
    // that menu (its caption unchanged), and F10 the first menu.
    void BindKeys();
    // Text drawn on the form's own colour (its labels) takes the desktop's
    // window-text colour where that is readable there (a contrast of 4.5 to 1
    // at least), else the nearest colour that is: a dark desktop palette gives
    // light text, unreadable on a light window of the form's own.
    void KeepTextReadable();
    // Puts the texts of the language now in force on the form's components.
    virtual void Retranslate() {}
    void changeEvent(QEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BindMenuKeys();
    QList<QShortcut*> menuKeys_;
    void BindClick(QAbstractButton* button, std::function<void(QObject*)> handler);
    void BindClick(QAction* action, std::function<void(QObject*)> handler);
};

// The contrast of two colours as the accessibility guidelines (WCAG 2) measure it, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);
// `text` where it reads on `ground` (a contrast of at least 4.5), else the
// nearest colour that does, towards black or white.
QColor ReadableOn(const QColor& text, const QColor& ground);

// Shows the busy pointer for as long as it lives. Long work follows on this
// thread, so the windows are drawn first: where a dialog has just closed, and
// with the pointer already busy.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
