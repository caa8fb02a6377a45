#pragma once

#include "platform/errors.h"
#include "platform/serialport.h"

#include <QByteArrayList>
#include <QQueue>

// A serial port that answers each written command from a script and records
// what was written, for driving the engine tick by tick.
class FakeSerialPort : public SerialPort {
public:
    using SerialPort::SerialPort;

    void open() override {
        ++opens;
        if (!openError.isEmpty())
            throw SerialError(openError);
        m_open = !refuseConnection;
    }
    bool connected() const override { return m_open; }
    void close() override { m_open = false; }
    void clearBuffer(bool input, bool) override {
        if (input)
            m_input.clear();
    }
    qint64 write(const char *data, int count) override {
        const QByteArray bytes(data, count);
        written.append(bytes);
        m_input = replies.isEmpty() ? QByteArray() : replies.dequeue();
        return count;
    }
    int inputCount() override { return int(m_input.size()); }
    int read(char *buffer, int count) override {
        const int n = qMin(count, int(m_input.size()));
        std::copy_n(m_input.constData(), n, buffer);
        m_input.remove(0, n);
        return n;
    }

    // Texts written, without their CR LF.
    QStringList commands() const {
        QStringList texts;
        for (const QByteArray &b : written)
            texts.append(QString::fromLatin1(b.endsWith("\r\n") ? b.chopped(2) : b));
        return texts;
    }

    QQueue<QByteArray> replies; // one per command written, in order
    QByteArrayList written;
    QString openError;
    bool refuseConnection = false;
    int opens = 0;

private:
    bool m_open = false;
    QByteArray m_input;
};
