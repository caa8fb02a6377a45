#pragma once

#include "instruments/instrumentline.h"

#include <QByteArrayList>
#include <QStringList>
#include <QTimer>

// An instrument's line that plays a script and records what was sent.
// The script is lines of text: "> CMD" is a command the driver must send
// next, each "< REPLY" after it a reply line (CR LF added) that comes back
// once it is sent; "<raw BYTES" comes back as it is (C escapes \r \n \x..).
// A command off the script gets no answer and is kept in offScript.
class ScriptedLine : public InstrumentLine {
public:
    explicit ScriptedLine(const QStringList &script, QString address = QStringLiteral("ASRL3::INSTR"))
        : InstrumentLine(std::move(address)) {
        for (const QString &line : script) {
            if (line.startsWith(QLatin1String("> "))) {
                m_entries.append({line.mid(2).toLatin1(), {}});
            } else if (line.startsWith(QLatin1String("<raw "))) {
                m_entries.last().replies.append(unescaped(line.mid(5).toLatin1()));
            } else if (line.startsWith(QLatin1String("< "))) {
                m_entries.last().replies.append(line.mid(2).toLatin1() + "\r\n");
            } else {
                qFatal("bad script line: %s", qPrintable(line));
            }
        }
    }

    // The commands the script expects, in order.
    QByteArrayList expected() const {
        QByteArrayList commands;
        for (const Entry &e : m_entries)
            commands.append(e.command);
        return commands;
    }

    void open(int) override {
        ++opens;
        QTimer::singleShot(0, this, [this] {
            if (refuseOpen) {
                emit failed(QStringLiteral("порт не найден"));
                return;
            }
            m_open = true;
            emit opened();
        });
    }
    bool isOpen() const override { return m_open; }
    void close() override {
        m_open = false;
        dropPending();
    }
    bool send(const QByteArray &command) override {
        if (!m_open)
            return false;
        if (!loseOn.isEmpty() && command == loseOn) {
            // The write itself finds the device gone, as QSerialPort reports it.
            lose();
            return false;
        }
        sent.append(command);
        if (mirror)
            mirror->append(command);
        if (m_next < m_entries.size() && m_entries.at(m_next).command == command) {
            for (const QByteArray &reply : m_entries.at(m_next).replies)
                QTimer::singleShot(0, this, [this, reply] {
                    if (m_open)
                        takeBytes(reply);
                });
            ++m_next;
        } else {
            offScript.append(command);
        }
        return true;
    }
    bool sendNow(const QByteArray &command) override { return send(command); }

    // The line dies as a pulled adapter does.
    void lose() {
        m_open = false;
        emit failed(QStringLiteral("устройство отключено"));
    }

    QByteArrayList sent;
    QByteArrayList offScript;
    // Also gets every command sent: outlives the line.
    QByteArrayList *mirror = nullptr;
    bool refuseOpen = false;
    QByteArray loseOn; // this command's write finds the line lost
    int opens = 0;

private:
    struct Entry {
        QByteArray command;
        QByteArrayList replies;
    };

    static QByteArray unescaped(const QByteArray &text) {
        QByteArray bytes;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) != '\\' || i + 1 >= text.size()) {
                bytes.append(text.at(i));
                continue;
            }
            const char c = text.at(++i);
            if (c == 'r')
                bytes.append('\r');
            else if (c == 'n')
                bytes.append('\n');
            else if (c == 'x' && i + 2 < text.size()) {
                bytes.append(char(text.mid(i + 1, 2).toInt(nullptr, 16)));
                i += 2;
            } else
                bytes.append(c);
        }
        return bytes;
    }

    QList<Entry> m_entries;
    qsizetype m_next = 0;
    bool m_open = false;
};
