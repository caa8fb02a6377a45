#pragma once

#include "widgets/dialogs.h"

#include <QQueue>
#include <QStringList>
#include <functional>

// Records every message and answers input dialogs from a script, so a test
// never blocks on a modal dialog. Installed for its lifetime.
class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs() { Dialogs::install(this); }
    ~ScriptedDialogs() override { Dialogs::install(nullptr); }

    void message(const QString &text) override {
        messages.append(text);
        if (onMessage)
            onMessage(text);
    }

    // "Да" unless answered otherwise.
    bool question(const QString &text) override {
        questions.append(text);
        return questionAnswers.isEmpty() ? true : questionAnswers.dequeue();
    }

    // With no scripted answer the dialog is taken as cancelled: the default.
    QString input(const QString &caption, const QString &prompt,
                  const QString &defaultText) override {
        inputs.append(caption + QLatin1Char('|') + prompt + QLatin1Char('|') + defaultText);
        return answers.isEmpty() ? defaultText : answers.dequeue();
    }

    // File dialogs answer from files; none left is a cancel.
    QString openFileName(const QString &caption, const QString &, const QString &filter) override {
        fileDialogs.append(caption + QLatin1Char('|') + filter);
        return files.isEmpty() ? QString() : files.dequeue();
    }
    QString saveFileName(const QString &caption, const QString &suggested, const QString &filter,
                         const QString &) override {
        fileDialogs.append(caption + QLatin1Char('|') + filter);
        suggestedFiles.append(suggested);
        return files.isEmpty() ? QString() : files.dequeue();
    }

    QStringList messages;
    QStringList questions;
    QQueue<bool> questionAnswers;
    QStringList inputs;
    QQueue<QString> answers;
    QStringList fileDialogs;
    QStringList suggestedFiles; // the names save dialogs offered
    QQueue<QString> files;
    std::function<void(const QString &)> onMessage;
};
