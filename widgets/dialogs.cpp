/*
 * Routes messages, questions, text input and file choices through one replaceable Dialogs object.
 * ShowMessage and InputBox look it up through Dialogs::current() at each call, so a newly
 * installed object takes effect at once. An exception that escapes a handler under runGuarded ends
 * in that same object, by way of reportError. An installed object has to stay alive until another
 * takes its place.
 */
#include "widgets/dialogs.h"

#include "platform/errors.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Constructed before main() runs, which works because QtDialogs holds no widgets: each dialog is
// created inside its call.
QtDialogs g_qtDialogs;
Dialogs *g_current = nullptr;

QString applicationCaption() {
    return QStringLiteral("Конфигуратор Вилан-8");
}

// Icons and types by name alone. The usual provider reads a file whose
// name does not tell its type; opening and closing the journal's database
// files in this process would drop SQLite's locks on them (they belong to
// the process), so a file dialog never opens a file it lists.
class NameOnlyIconProvider : public QAbstractFileIconProvider {
public:
    // The base class is asked for a generic icon by kind, not by QFileInfo; isDir() needs only the
    // file system's metadata.
    QIcon icon(const QFileInfo &info) const override {
        return QAbstractFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    // suffix() is what follows the last dot: "a.tar.gz" gives "Файл gz", a name without a dot
    // plain "Файл".
    QString type(const QFileInfo &info) const override {
        if (info.isDir())
            return QStringLiteral("Папка");
        return info.suffix().isEmpty() ? QStringLiteral("Файл")
                                       : QStringLiteral("Файл %1").arg(info.suffix());
    }
};

// The dialog of Qt's own, so the provider above is the one that lists.
void listByNameOnly(QFileDialog &dialog) {
    // The dialog does not take ownership of its provider, so a static one outlives each dialog
    // that uses it.
    static NameOnlyIconProvider provider;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
    dialog.setIconProvider(&provider);
}
} // namespace

Dialogs &Dialogs::current() {
    return g_current ? *g_current : g_qtDialogs;
}

void Dialogs::install(Dialogs *d) {
    g_current = d;
}

void QtDialogs::message(const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, applicationCaption(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // exec() runs a nested event loop: timers and queued slots still fire before this returns.
    box.exec();
}

bool QtDialogs::question(const QString &text) {
    QMessageBox box(QMessageBox::Question, applicationCaption(), text,
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    // Only the labels change; the buttons keep their standard identities, which the comparison
    // below relies on.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    box.setDefaultButton(QMessageBox::Yes);
    // Enter gives Yes, the default button; Escape or closing the box counts as No.
    return box.exec() == QMessageBox::Yes;
}

QString QtDialogs::input(const QString &caption, const QString &prompt,
                         const QString &defaultText) {
    // Tells Cancel from an accepted empty text: with default "5", clearing the edit and pressing
    // OK returns "", Cancel returns "5".
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), caption, prompt,
                                               QLineEdit::Normal, defaultText, &ok);
    return ok ? text : defaultText;
}

QString QtDialogs::openFileName(const QString &caption, const QString &suggested,
                                const QString &filter) {
    QFileDialog dialog(QApplication::activeWindow(), caption, suggested, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    listByNameOnly(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

QString QtDialogs::saveFileName(const QString &caption, const QString &suggested,
                                const QString &filter, const QString &suffix) {
    QFileDialog dialog(QApplication::activeWindow(), caption, suggested, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added only to a name typed without a suffix: with "csv", "report" becomes "report.csv" and
    // "report.txt" stays.
    dialog.setDefaultSuffix(suffix);
    listByNameOnly(dialog);
    // A folder is just opened; a file name also opens its folder and is filled in as the proposal.
    if (QFileInfo(suggested).isDir())
        dialog.setDirectory(suggested);
    else
        dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void ShowMessage(const QString &text) {
    Dialogs::current().message(text);
}

QString InputBox(const QString &caption, const QString &prompt, const QString &defaultText) {
    return Dialogs::current().input(caption, prompt, defaultText);
}

void reportError(const std::exception &error) {
    // Any other exception has only what(), bytes that are decoded in the system's local encoding.
    if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
        ShowMessage(platform->text());
    else
        ShowMessage(QString::fromLocal8Bit(error.what()));
}

void runGuarded(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const std::exception &error) {
        reportError(error);
    } catch (...) {
        ShowMessage(QString());
    }
}
