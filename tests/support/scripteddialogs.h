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

    // With no scripted answer the dialog is taken as cancelled: the default.
    QString input(const QString &caption, const QString &prompt,
                  const QString &defaultText) override {
        inputs.append(caption + QLatin1Char('|') + prompt + QLatin1Char('|') + defaultText);
        return answers.isEmpty() ? defaultText : answers.dequeue();
    }

    QStringList messages;
    QStringList inputs;
    QQueue<QString> answers;
    std::function<void(const QString &)> onMessage;
};
