#pragma once

#include <QMap>
#include <QString>
#include <optional>

// The shared record's server: a PostgreSQL URL as libpq writes it,
//
//   postgresql://[user@]host[:port]/dbname[?key=value&...]
//   postgresql:///dbname?host=/run/postgresql      (a Unix socket's folder)
//
// The further keys are libpq's own (sslmode, connect_timeout, service,
// passfile, ...). A password is never taken from the URL: libpq finds it in
// ~/.pgpass, PGPASSFILE or a service file, so none lands in a settings file,
// a command line or a message.
struct RecordsAddress {
    QString host; // name, address, or a socket's folder; empty: libpq's default
    int port = -1;
    QString database;
    QString user;
    QMap<QString, QString> options; // libpq keywords besides the above
    QString shown;                  // the URL as messages show it

    static constexpr int DefaultConnectTimeout = 5; // seconds
    static constexpr int MaxNameBytes = 63; // of a database or a login, as the server has them

    // Nothing when the text is no usable URL; error says why, naming the
    // URL without any password it held.
    static std::optional<RecordsAddress> parse(const QString &url, QString *error);

    // The options for Qt's PostgreSQL driver, connect_timeout included.
    QString connectOptions() const;
};

// A text for a message with every name in it that is too long to read (a
// run of more than 64 characters between spaces, quotes or a URL's
// separators) cut after its first 60, with "…".
QString shortened(const QString &text);
