#include "widgets/dialogs.h"

#include "platform/errors.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
QtDialogs g_qtDialogs;
Dialogs *g_current = nullptr;

QString applicationCaption() {
    return QStringLiteral("Конфигуратор Вилан-8");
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
    box.exec();
}

bool QtDialogs::question(const QString &text) {
    QMessageBox box(QMessageBox::Question, applicationCaption(), text,
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QString QtDialogs::input(const QString &caption, const QString &prompt,
                         const QString &defaultText) {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), caption, prompt,
                                               QLineEdit::Normal, defaultText, &ok);
    return ok ? text : defaultText;
}

QString QtDialogs::openFileName(const QString &caption, const QString &suggested,
                                const QString &filter) {
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, suggested, filter);
}

QString QtDialogs::saveFileName(const QString &caption, const QString &suggested,
                                const QString &filter, const QString &suffix) {
    QFileDialog dialog(QApplication::activeWindow(), caption, suggested, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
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
