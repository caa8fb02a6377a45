/*
 * Shows the lines of an exchange log in a read-only text box and lets the engineer save, copy or
 * clear them. The box is filled once from the log and from then on follows the log's signals.
 * Saving and copying read the text box, while clearing goes to the log and comes back to the box
 * as a signal.
 */
#include "tools/exchangelogwindow.h"

#include "device/exchangelog.h"
#include "platform/wholefile.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

ExchangeLogWindow::ExchangeLogWindow(ExchangeLog &log, QWidget *parent)
    : QWidget(parent, Qt::Window), m_log(log), m_text(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("Журнал обмена"));
    m_text->setObjectName(QStringLiteral("Lines"));
    m_text->setAccessibleName(windowTitle());
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Old lines go as new ones come, so the window never grows without end.
    m_text->setMaximumBlockCount(MaxLines);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Lines logged before the window opened go in first, so those the signal brings later land
    // below them in order.
    for (const QString &line : log.lines())
        m_text->appendPlainText(line);
    // The text box is the receiver, so Qt drops both connections when it is destroyed, and a log
    // that lives on never calls a dead widget.
    connect(&log, &ExchangeLog::logged, m_text, &QPlainTextEdit::appendPlainText);
    connect(&log, &ExchangeLog::cleared, m_text, &QPlainTextEdit::clear);

    auto *save = new QPushButton(QStringLiteral("Сохранить…"), this);
    auto *copy = new QPushButton(QStringLiteral("Копировать"), this);
    auto *clear = new QPushButton(QStringLiteral("Очистить"), this);
    save->setObjectName(QStringLiteral("Save"));
    copy->setObjectName(QStringLiteral("Copy"));
    clear->setObjectName(QStringLiteral("Clear"));
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("Close"));
    save->setToolTip(QStringLiteral("Сохранить журнал в текстовый файл"));
    copy->setToolTip(QStringLiteral("Скопировать журнал в буфер обмена"));
    clear->setToolTip(QStringLiteral("Очистить журнал"));
    close->setToolTip(QStringLiteral("Закрыть окно; журнал продолжает вестись"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(save, &QPushButton::clicked, this, &ExchangeLogWindow::save);
    connect(copy, &QPushButton::clicked, this, &ExchangeLogWindow::copy);
    // This clears the log, not the box. The box empties when the log reports it was cleared.
    connect(clear, &QPushButton::clicked, &log, &ExchangeLog::clear);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(copy);
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
    resize(720, 420);
}

void ExchangeLogWindow::save() {
    const QString path = Dialogs::current().saveFileName(
            QStringLiteral("Сохранить журнал обмена"), QStringLiteral("vilan8-exchange.log"),
            QStringLiteral("Текстовый файл (*.log *.txt)"), QStringLiteral("log"));
    if (path.isEmpty())
        return;
    // toPlainText() has newlines only between lines, so one is added to end the last. Lines "a"
    // and "b" give 4 bytes; an empty box gives a single newline.
    const QByteArray bytes = (m_text->toPlainText() + QLatin1Char('\n')).toUtf8();
    QString reason;
    if (!saveWholeFile(path, bytes, &reason))
        ShowMessage(QStringLiteral("Не удалось сохранить журнал %1: %2")
                            .arg(QFileInfo(path).absoluteFilePath(), reason));
}

void ExchangeLogWindow::copy() {
    QApplication::clipboard()->setText(m_text->toPlainText());
}
