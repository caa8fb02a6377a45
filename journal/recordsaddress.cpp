/*
 * Turns the text of a server address into the pieces a PostgreSQL connection is opened with, or
 * into a sentence saying why it cannot be used. The parser first turns away text that is no URL, a
 * foreign scheme and a password. It then takes host, port, user and database from the URL's own
 * parts and lets the query's keys replace them or join the options. Names, control characters and
 * the time-out are checked after the whole query is read, so the checks see the final values. The
 * options leave as one string, each value in quotes.
 */
#include "journal/recordsaddress.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

// libpq's connection keywords that may follow in the query. Not
// "password" or "sslpassword": secrets stay out of the URL.
const QStringList &passedKeywords() {
    // A key outside this list is refused by parse() as unknown. The keys host, port, user and
    // dbname are not in it because parse() takes them before it looks here.
    static const QStringList keys{
            QStringLiteral("sslmode"),
            QStringLiteral("sslrootcert"),
            QStringLiteral("sslcert"),
            QStringLiteral("sslkey"),
            QStringLiteral("sslcrl"),
            QStringLiteral("sslcrldir"),
            QStringLiteral("sslsni"),
            QStringLiteral("sslcompression"),
            QStringLiteral("ssl_min_protocol_version"),
            QStringLiteral("ssl_max_protocol_version"),
            QStringLiteral("requirepeer"),
            QStringLiteral("channel_binding"),
            QStringLiteral("gssencmode"),
            QStringLiteral("krbsrvname"),
            QStringLiteral("gsslib"),
            QStringLiteral("connect_timeout"),
            QStringLiteral("service"),
            QStringLiteral("passfile"),
            QStringLiteral("application_name"),
            QStringLiteral("hostaddr"),
            QStringLiteral("keepalives"),
            QStringLiteral("keepalives_idle"),
            QStringLiteral("keepalives_interval"),
            QStringLiteral("keepalives_count"),
            QStringLiteral("tcp_user_timeout"),
            QStringLiteral("target_session_attrs"),
    };
    return keys;
}

// libpq's keywords that take one of a few words, and those that take a
// whole number: a value it would refuse is a bad address, said as one,
// not a server that cannot be reached.
const QMap<QString, QStringList> &wordKeywords() {
    // The comparison is exact, so "Require" is refused where "require" passes. A passed keyword
    // that is neither here nor in numberKeywords() keeps whatever text it was given.
    static const QMap<QString, QStringList> words{
            {QStringLiteral("sslmode"),
             {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
              QStringLiteral("require"), QStringLiteral("verify-ca"),
              QStringLiteral("verify-full")}},
            {QStringLiteral("gssencmode"),
             {QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require")}},
            {QStringLiteral("channel_binding"),
             {QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require")}},
            {QStringLiteral("sslcompression"), {QStringLiteral("0"), QStringLiteral("1")}},
            {QStringLiteral("sslsni"), {QStringLiteral("0"), QStringLiteral("1")}},
            {QStringLiteral("keepalives"), {QStringLiteral("0"), QStringLiteral("1")}},
            {QStringLiteral("target_session_attrs"),
             {QStringLiteral("any"), QStringLiteral("read-write"), QStringLiteral("read-only"),
              QStringLiteral("primary"), QStringLiteral("standby"),
              QStringLiteral("prefer-standby")}},
    };
    return words;
}

// The keyword connect_timeout is not among these: parse() checks it after the loop, against a
// narrower range.
const QStringList &numberKeywords() {
    static const QStringList keys{
            QStringLiteral("keepalives_idle"), QStringLiteral("keepalives_interval"),
            QStringLiteral("keepalives_count"), QStringLiteral("tcp_user_timeout")};
    return keys;
}

// A control character (a NUL from %00 included) cuts or breaks what libpq
// is given.
bool hasControl(const QString &text) {
    // A space and letters beyond ASCII pass; DEL (0x7F) does not.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// A value in libpq's quotes, so spaces and quotes survive.
QString quotedValue(QString value) {
    // Backslashes must be doubled before the quotes are escaped. The other way round, the
    // backslash put before a quote would itself be doubled, and the quote would end the value. The
    // text a'b\c becomes 'a\'b\\c'.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// The URL without any secret it carries, for messages.
QString shownUrl(QUrl url) {
    // In a text that does not parse, a password cannot be told from the rest, so nothing of it is
    // shown.
    if (!url.isValid())
        return QStringLiteral("(адрес не читается)");
    // RemovePassword below takes out just the one in user:password@host. Those given as query keys
    // have to be removed by name first.
    QUrlQuery query(url);
    for (const QString &secret : {QStringLiteral("password"), QStringLiteral("sslpassword")})
        query.removeAllQueryItems(secret);
    url.setQuery(query);
    return shortened(url.toDisplayString(QUrl::RemovePassword));
}

} // namespace

std::optional<RecordsAddress> RecordsAddress::parse(const QString &text, QString *error) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString shown = shownUrl(url);
    // Both texts go into one arg() call. With two calls, an escape left in the shown URL, such as
    // %1F, would be taken for a place marker and filled with the reason.
    auto fail = [&](const QString &why) -> std::optional<RecordsAddress> {
        if (error)
            *error = QStringLiteral("адрес журнала %1: %2").arg(shown, why);
        return std::nullopt;
    };
    if (!url.isValid() || url.scheme().isEmpty())
        return fail(QStringLiteral("это не адрес вида postgresql://сервер/база"));
    if (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))
        return fail(QStringLiteral("схема «%1» не поддерживается, нужна postgresql://")
                            .arg(url.scheme()));
    if (!url.password().isEmpty())
        return fail(QStringLiteral("пароль в адресе не принимается; укажите его в ~/.pgpass "
                                   "(или в файле PGPASSFILE, или в файле служб)"));

    RecordsAddress address;
    address.host = url.host();
    // This is -1 when the URL names no port, and RecordStore::openServer() then leaves the
    // driver's default alone.
    address.port = url.port();
    address.user = url.userName();
    address.database = url.path();
    if (address.database.startsWith(QLatin1Char('/')))
        address.database.remove(0, 1);
    const QUrlQuery query(url);
    // Escapes are decoded here, so %00 arrives as a real NUL for the checks below to find. When a
    // key is repeated, the last one counts.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            address.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            address.port = value.toInt(&ok);
            if (!ok || address.port <= 0 || address.port > 65535)
                return fail(QStringLiteral("порт «%1» - не число от 1 до 65535").arg(value));
        } else if (key == QLatin1String("user")) {
            address.user = value;
        } else if (key == QLatin1String("dbname")) {
            address.database = value;
        } else if (key == QLatin1String("password") || key == QLatin1String("sslpassword")) {
            return fail(QStringLiteral("пароль в адресе не принимается; укажите его в ~/.pgpass "
                                       "(или в файле PGPASSFILE, или в файле служб)"));
        } else if (passedKeywords().contains(key)) {
            // connectOptions() joins the options with semicolons, so one inside a value would be
            // taken for the end of that option, quoted or not.
            if (value.contains(QLatin1Char(';')))
                return fail(QStringLiteral("значение параметра %1 содержит «;»").arg(key));
            if (wordKeywords().contains(key) && !wordKeywords().value(key).contains(value))
                return fail(QStringLiteral("%1=%2: ожидается одно из: %3")
                                    .arg(key, shortened(value),
                                         wordKeywords().value(key).join(QStringLiteral(", "))));
            bool whole = false;
            // The toInt() call has to stand before !whole, since it sets it. "abc" fails on whole,
            // "-1" on the sign, and "0" passes.
            if (numberKeywords().contains(key) && (value.toInt(&whole) < 0 || !whole))
                return fail(QStringLiteral("%1=%2: ожидается целое число не меньше 0")
                                    .arg(key, shortened(value)));
            address.options.insert(key, value);
        } else {
            return fail(QStringLiteral("неизвестный параметр «%1»").arg(key));
        }
    }
    // The host stands first because the length check below skips it with mid(1).
    const QList<std::pair<QString, QString>> named{
            {QStringLiteral("сервера"), address.host},
            {QStringLiteral("базы данных"), address.database},
            {QStringLiteral("пользователя"), address.user}};
    for (const auto &[what, text] : named) {
        if (hasControl(text))
            return fail(QStringLiteral("в имени %1 недопустимый символ").arg(what));
    }
    // The server cuts longer names of a database or a login, which then name
    // another one or none.
    for (const auto &[what, text] : named.mid(1)) {
        // Bytes count here, not letters. A Cyrillic letter takes two in UTF-8, so a name of 31
        // such letters (62 bytes) passes and one of 32 (64 bytes) does not.
        if (text.toUtf8().size() > MaxNameBytes)
            return fail(QStringLiteral("имя %1 длиннее %2 байт").arg(what).arg(MaxNameBytes));
    }
    for (auto it = address.options.cbegin(); it != address.options.cend(); ++it) {
        if (hasControl(it.value()))
            return fail(
                    QStringLiteral("в значении параметра %1 недопустимый символ").arg(it.key()));
    }
    // A service entry can name the database itself, so an empty name is accepted with one.
    if (address.database.isEmpty() && !address.options.contains(QStringLiteral("service")))
        return fail(QStringLiteral("не указано имя базы данных (postgresql://сервер/база)"));
    if (address.options.contains(QStringLiteral("connect_timeout"))) {
        bool ok = false;
        const int seconds = address.options.value(QStringLiteral("connect_timeout")).toInt(&ok);
        // libpq takes 0 as "wait for ever", which would hang a sync.
        if (!ok || seconds <= 0 || seconds > 600)
            return fail(QStringLiteral("connect_timeout - не число секунд от 1 до 600"));
    } else {
        // Without the keyword libpq would wait for a connection without limit. An address that was
        // parsed therefore carries a time-out from 1 to 600 seconds.
        address.options.insert(QStringLiteral("connect_timeout"),
                               QString::number(DefaultConnectTimeout));
    }
    if (!address.options.contains(QStringLiteral("application_name")))
        address.options.insert(QStringLiteral("application_name"), QStringLiteral("vilan8"));
    address.shown = shown;
    return address;
}

QString shortened(const QString &text) {
    // A run of 64 characters stays whole; one of 70 becomes its first 60 and the ellipsis.
    static const QRegularExpression longName(QStringLiteral(R"([^\s"'«»/?&=@:;,()]{65,})"));
    QString result = text;
    for (auto match = longName.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        // Matches come from the untouched text, while the result gets shorter with each cut, so
        // the match's own position no longer fits and the name is looked up again.
        const qsizetype at = result.indexOf(found.captured());
        result.replace(at, found.capturedLength(), found.captured().left(60) + QChar(0x2026));
    }
    return result;
}

QString RecordsAddress::connectOptions() const {
    QStringList parts;
    // The map is sorted by keyword, so equal options give equal text, such as
    // application_name='vilan8';connect_timeout='5'.
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        parts.append(it.key() + QLatin1Char('=') + quotedValue(it.value()));
    return parts.join(QLatin1Char(';'));
}
