#pragma once

#include <QString>
#include <exception>
#include <functional>

// Every message box and input dialog goes through this seam, so tests can
// script the answers instead of blocking on a modal dialog.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A plain message box with one OK button; returns when it is closed.
    virtual void message(const QString &text) = 0;
    // A question with "Да" and "Нет"; true for "Да".
    virtual bool question(const QString &text) = 0;
    // A modal input dialog; OK gives the edit's text, Cancel the default text.
    virtual QString input(const QString &caption, const QString &prompt,
                          const QString &defaultText) = 0;
    // A file to open or to save as; empty when cancelled. suggested: a
    // folder, or a file name in one.
    virtual QString openFileName(const QString &caption, const QString &suggested,
                                 const QString &filter) = 0;
    virtual QString saveFileName(const QString &caption, const QString &suggested,
                                 const QString &filter, const QString &suffix) = 0;

    static Dialogs &current();
    // Installs d (not owned); nullptr restores the real Qt dialogs.
    static void install(Dialogs *d);
};

// The real dialogs, titled with the application's caption.
class QtDialogs : public Dialogs {
public:
    void message(const QString &text) override;
    bool question(const QString &text) override;
    QString input(const QString &caption, const QString &prompt,
                  const QString &defaultText) override;
    QString openFileName(const QString &caption, const QString &suggested,
                         const QString &filter) override;
    QString saveFileName(const QString &caption, const QString &suggested, const QString &filter,
                         const QString &suffix) override;
};

void ShowMessage(const QString &text);
QString InputBox(const QString &caption, const QString &prompt, const QString &defaultText);

// The application-wide error report: the error's own text in a plain
// message box; the application goes on.
void reportError(const std::exception &error);

// Runs a handler so that no C++ exception crosses the Qt event loop: what
// escapes the handler goes to the error report.
void runGuarded(const std::function<void()> &handler);

// A slot that runs a member handler through runGuarded.
template <class Form> auto guardedSlot(Form *form, void (Form::*handler)()) {
    return [form, handler] { runGuarded([form, handler] { (form->*handler)(); }); };
}
