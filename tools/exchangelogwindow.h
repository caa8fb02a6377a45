#pragma once

#include <QWidget>

class ExchangeLog;
class QPlainTextEdit;

// Every command sent and reply taken since the program started, and every
// failure of an exchange, live; the last 10 000 lines.
class ExchangeLogWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxLines = 10000;

    explicit ExchangeLogWindow(ExchangeLog &log, QWidget *parent = nullptr);

    QPlainTextEdit *text() const { return m_text; }
    void save();
    void copy();

private:
    ExchangeLog &m_log;
    QPlainTextEdit *m_text;
};
