#pragma once

#include "instruments/instrumentline.h"

class QTcpSocket;
class QTimer;

// An instrument on a raw TCP socket (SCPI's usual port 5025).
class TcpInstrumentLine : public InstrumentLine {
    Q_OBJECT
public:
    TcpInstrumentLine(const QString &address, const QString &host, quint16 port,
                      QObject *parent = nullptr);
    ~TcpInstrumentLine() override;

    void open(int timeoutMs) override;
    bool isOpen() const override;
    void close() override;
    bool send(const QByteArray &command) override;
    bool sendNow(const QByteArray &command) override;

private:
    void fail(const QString &error);

    QString m_host;
    quint16 m_port;
    QTcpSocket *m_socket;
    QTimer *m_connectTimer;
    bool m_connected = false;
    bool m_opening = false;         // inside connectToHost()
    quint64 m_attempt = 0;          // each open()
    quint64 m_failedAttempt = 0;    // the last one failed() was told of
};
