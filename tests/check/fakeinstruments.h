/*
 * Plays both instruments for tests, with 5 ms timers in place of real traffic. A request is
 * logged, marks the fake busy and takes the next m_request number; when its timer fires, the
 * callback goes on only if that number is still current, then clears the busy mark, does the work
 * and emits finished(). cancel() raises the number, which silences whatever is pending. FakeSource
 * splits this into begin() and finishLater() and can fail a chosen request, while FakeMeter does
 * it all in later().
 */
#pragma once

// A calibrator and a meter that keep to the instruments' contract (every
// request ends with one finished(), later; a request while another is under
// way fails at once; standby leaves the one under way) and note what they
// were asked: "IDN", "SET ТХА(K) Internal 20 100", "VOLT 75", "OPER",
// "STBY", "CONF Voltage", "READ". The calibrator applies what it sources to
// the simulated transducer's input file on OPER.
#include "instruments/instrument.h"

#include <QFile>
#include <QHash>
#include <QTimer>
#include <QVariant>

#include <algorithm>

class FakeSource : public ReferenceSource {
    Q_OBJECT
public:
    // A fault of the fake's: the request it fails and how.
    struct Fault {
        QString request; // "IDN", "SET", "OPER", "STBY"; empty: none
        int at = 1;      // the at-th such request
        QString error = QStringLiteral("калибратор FAKE 5522A: 1302,\"Out of range\"");
    };

    explicit FakeSource(const QString &inputFile, QObject *parent = nullptr)
        : ReferenceSource(parent), m_inputFile(inputFile) {}

    InstrumentIdentity identityGiven{"FLUKE", "5522A", "1234567", "1.0"};
    Fault fault;
    QStringList log;

    QString name() const override { return QStringLiteral("калибратор FAKE 5522A"); }
    bool busy() const override { return m_busy; }
    void cancel() override {
        m_busy = false;
        ++m_request;
    }
    bool operating() const override { return m_operating; }
    std::optional<QString> thermocoupleLetter(const QString &type) const override {
        if (type.contains(QLatin1String("(K)")))
            return QStringLiteral("K");
        return std::nullopt;
    }
    void identify() override {
        if (begin("IDN"))
            finishLater("IDN", [this] { m_identity = identityGiven; });
    }
    void setTemperature(const QString &type, Junction junction, double externalJunction,
                        double celsius) override {
        const QString entry = QStringLiteral("SET %1 %2 %3 %4")
                                      .arg(type, QVariant::fromValue(junction).toString())
                                      .arg(externalJunction)
                                      .arg(celsius);
        // A refused request must not reach finishLater(): its new number would silence the one
        // under way.
        if (!begin(entry))
            return;
        // Only remembered here; the input file changes when operate() completes.
        finishLater("SET", [this, celsius] { m_set = celsius; });
    }
    void setVoltage(double millivolts) override {
        if (begin(QStringLiteral("VOLT %1").arg(millivolts)))
            finishLater("VOLT", [this, millivolts] { m_set = millivolts; });
    }
    void operate() override {
        if (begin("OPER"))
            finishLater("OPER", [this] {
                m_operating = true;
                apply(m_set);
            });
    }
    void standby() override {
        // Cancelling first clears the busy mark, so begin() cannot refuse and its result needs no
        // check. The file keeps the last applied value.
        cancel();
        begin("STBY");
        finishLater("STBY", [this] { m_operating = false; });
    }
    // Matches by prefix, so "SET" counts the settings of every type and temperature, including
    // those refused and logged with "(busy)".
    int count(const QString &entry) const {
        return int(std::count_if(log.begin(), log.end(),
                                 [&](const QString &e) { return e.startsWith(entry); }));
    }

private:
    bool begin(const QString &entry) {
        if (m_busy) {
            log.append(entry + QStringLiteral(" (busy)"));
            // Emitted before the call returns, unlike the other endings, which come from the
            // timer.
            emit finished(false, QStringLiteral("занят"));
            return false;
        }
        log.append(entry);
        m_busy = true;
        return true;
    }
    template <typename Done> void finishLater(const QString &kind, Done done) {
        const quint64 request = ++m_request;
        // m_seen goes up only for the kind that is to fail, because && skips the rest otherwise.
        // With request "SET" and at 2, the first SET succeeds, the second fails and the third
        // succeeds again. A request cancelled later has been counted already.
        const bool failing = fault.request == kind && ++m_seen[kind] == fault.at;
        QTimer::singleShot(5, this, [this, request, failing, done] {
            if (request != m_request)
                return;
            // Cleared before finished() so that a slot connected to it can start the next request
            // straight away.
            m_busy = false;
            if (failing) {
                emit finished(false, fault.error);
                return;
            }
            done();
            emit finished(true, QString());
        });
    }
    void apply(double value) {
        // WriteOnly truncates, so the file holds just this one number and a line end; number()
        // writes up to six significant digits.
        QFile file(m_inputFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(value) + '\n');
    }

    QString m_inputFile;
    bool m_busy = false;
    bool m_operating = false;
    double m_set = 0;
    quint64 m_request = 0;
    QHash<QString, int> m_seen;
};

class FakeMeter : public OutputMeter {
    Q_OBJECT
public:
    using OutputMeter::OutputMeter;

    InstrumentIdentity identityGiven{"KEYSIGHT", "34465A", "MY1", "A.03"};
    double reading = 0.004; // in volts or amperes
    QString failRead;       // the error of every read, when set
    QStringList log;

    QString name() const override { return QStringLiteral("мультиметр FAKE 34465A"); }
    bool busy() const override { return m_busy; }
    void cancel() override {
        m_busy = false;
        ++m_request;
    }
    void identify() override {
        later("IDN", [this] {
            m_identity = identityGiven;
            return true;
        });
    }
    void configure(Quantity quantity) override {
        later(QStringLiteral("CONF %1").arg(QVariant::fromValue(quantity).toString()),
              [] { return true; });
    }
    void read() override {
        later("READ", [this] {
            // readingTaken() comes before finished(), so the value is there by the time the
            // request ends. A false result makes later() report failRead.
            if (!failRead.isEmpty())
                return false;
            emit readingTaken(reading);
            return true;
        });
    }

private:
    template <typename Done> void later(const QString &entry, Done done) {
        if (m_busy) {
            // Unlike the calibrator's, a refused request is not logged.
            emit finished(false, QStringLiteral("занят"));
            return;
        }
        log.append(entry);
        m_busy = true;
        const quint64 request = ++m_request;
        QTimer::singleShot(5, this, [this, request, done] {
            if (request != m_request)
                return;
            m_busy = false;
            const bool ok = done();
            // Only the callback of read() can return false, so failRead is the text for any
            // failure.
            emit finished(ok, ok ? QString() : failRead);
        });
    }

    bool m_busy = false;
    quint64 m_request = 0;
};
