#pragma once

#include "journal/recordstore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

// A database for one test: a SQLite file in a folder of its own, or a
// database of its own on the test server that test.sh starts
// (VILAN8_TEST_PG_URL), dropped at the end. Tests of the server are skipped
// without it.
class RecordsBackend {
public:
    enum class Kind {
        SQLite,
        PostgreSQL
    };

    static QString serverUrl() { return qEnvironmentVariable("VILAN8_TEST_PG_URL"); }

    // Current: a server database already migrated by its owner, as benches
    // find it; Empty: as made, for the tests of migrations.
    enum class Schema {
        Current,
        Empty
    };

    explicit RecordsBackend(Kind kind, Schema schema = Schema::Current) : m_kind(kind) {
        m_connection = QUuid::createUuid().toString(QUuid::Id128);
        if (kind == Kind::SQLite) {
            m_file = m_dir.filePath(QStringLiteral("vilan8-records.sqlite"));
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(m_file);
            m_available = db.open();
            return;
        }
        if (serverUrl().isEmpty()) {
            m_why = QStringLiteral(
                    "no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
            return;
        }
        // A database of its own, made through the server's own one.
        m_name = QStringLiteral("t_") + m_connection;
        {
            QSqlDatabase admin = connect(serverUrl(), m_connection + QStringLiteral("a"));
            m_available = admin.open() &&
                          QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE %1").arg(m_name));
            if (!m_available)
                m_why = admin.lastError().text();
        }
        QSqlDatabase::removeDatabase(m_connection + QStringLiteral("a"));
        QUrl url(serverUrl());
        url.setPath(QLatin1Char('/') + m_name);
        m_url = url.toString();
        if (m_available)
            m_available = connect(m_url, m_connection).open();
        if (m_available && schema == Schema::Current)
            m_available = migrate(m_url);
    }

    ~RecordsBackend() {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
        if (m_kind == Kind::PostgreSQL && !m_name.isEmpty()) {
            {
                QSqlDatabase admin = connect(serverUrl(), m_connection + QStringLiteral("a"));
                if (admin.open())
                    QSqlQuery(admin).exec(
                            QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
            }
            QSqlDatabase::removeDatabase(m_connection + QStringLiteral("a"));
        }
    }

    bool available() const { return m_available; }
    QString why() const { return m_why; }
    bool isServer() const { return m_kind == Kind::PostgreSQL; }
    QString folder() const { return m_dir.path(); }
    QString file() const { return m_file; }
    QString url() const { return m_url; }

    bool open(RecordStore &store) const {
        if (m_kind == Kind::SQLite)
            return store.openFile(m_file);
        return store.openServer(*RecordsAddress::parse(m_url, nullptr), true);
    }

    // SQL of the test's own, beside the store's connection.
    bool exec(const QString &sql) {
        QSqlQuery query(QSqlDatabase::database(m_connection));
        if (query.exec(sql))
            return true;
        qWarning() << sql << query.lastError().text();
        return false;
    }
    QVariant scalar(const QString &sql) {
        QSqlQuery query(QSqlDatabase::database(m_connection));
        if (!query.exec(sql) || !query.next()) {
            qWarning() << sql << query.lastError().text();
            return QVariant();
        }
        return query.value(0);
    }
    int version() {
        return (isServer() ? scalar(QStringLiteral("SELECT max(version) FROM schema_version"))
                           : scalar(QStringLiteral("PRAGMA user_version")))
                .toInt();
    }

    // The same server and database under another login (the test server's
    // bench logins: vilan8_bench1, vilan8_bench2).
    static QString asUser(const QString &url, const QString &user) {
        QUrl changed(url);
        QUrlQuery query(changed);
        query.removeQueryItem(QStringLiteral("user"));
        query.addQueryItem(QStringLiteral("user"), user);
        changed.setQuery(query);
        return changed.toString();
    }
    QString benchUrl(int bench = 1) const {
        return asUser(m_url, QStringLiteral("vilan8_bench%1").arg(bench));
    }
    // The schema brought up to date by its owner, as records --migrate does.
    static bool migrate(const QString &ownerUrl) {
        RecordStore owner;
        const bool done = owner.openServer(*RecordsAddress::parse(ownerUrl, nullptr), true);
        if (!done)
            qWarning() << owner.errorText();
        return done;
    }

    static QSqlDatabase connect(const QString &url, const QString &name) {
        const auto address = RecordsAddress::parse(url, nullptr);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(address->host);
        if (address->port > 0)
            db.setPort(address->port);
        db.setDatabaseName(address->database);
        db.setUserName(address->user);
        db.setConnectOptions(address->connectOptions());
        return db;
    }

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_connection;
    QString m_file;
    QString m_name;
    QString m_url;
    QString m_why;
    bool m_available = false;
};
