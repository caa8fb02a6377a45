/*
 * Keeps a bench's code, id and running count in a small JSON file and hands out protocol numbers
 * from it. bench(), take() and replaceCode() differ only in the change they pass to update(),
 * which locks, reads, changes and saves the file in one go. Nothing is cached between calls, so
 * the file is the shared state, and a result is returned only after any save it needed has
 * succeeded.
 */
#include "journal/benchnumbers.h"

#include "platform/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>

namespace {

// Neither 0/O nor 1/I/L: a code read aloud or copied by hand stays itself.
const QString kAlphabet = QStringLiteral("23456789ABCDEFGHJKMNPQRSTUVWXYZ");
const QString kFormat = QStringLiteral("vilan8-bench");
constexpr int kLockWaitMs = 10000;

std::optional<BenchNumbers::Bench> parse(const QByteArray &bytes) {
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    BenchNumbers::Bench b;
    b.code = o.value(QLatin1String("code")).toString();
    b.id = QUuid::fromString(o.value(QLatin1String("id")).toString());
    // -1 stands for a missing or non-integer count and fails the range test below. Bytes that are
    // not JSON give an empty object, which fails there too.
    b.last = o.value(QLatin1String("last")).toInteger(-1);
    if (o.value(QLatin1String("format")).toString() != kFormat || !BenchNumbers::isCode(b.code) ||
        b.id.isNull() || b.last < 0)
        return std::nullopt;
    return b;
}

QByteArray serialised(const BenchNumbers::Bench &b) {
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("code"), b.code);
    o.insert(QStringLiteral("id"), b.id.toString(QUuid::WithoutBraces));
    o.insert(QStringLiteral("last"), b.last);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

BenchNumbers::Bench fresh() {
    return {BenchNumbers::newCode(), QUuid::createUuid(), 0};
}

} // namespace

QString BenchNumbers::fileBeside(const QString &journalFile) {
    // Journals in one folder share one bench file, whatever their own names are.
    return QFileInfo(journalFile).absoluteDir().filePath(QStringLiteral("vilan8-bench.json"));
}

BenchNumbers::BenchNumbers(const QString &path) : m_path(path) {}

QString BenchNumbers::newCode() {
    QString code;
    // 31 characters in 6 places give 31^6 = 887503681 possible codes.
    for (int i = 0; i < CodeLength; ++i)
        code += kAlphabet.at(QRandomGenerator::system()->bounded(int(kAlphabet.size())));
    return code;
}

bool BenchNumbers::isCode(const QString &text) {
    if (text.size() != CodeLength)
        return false;
    for (const QChar c : text)
        if (!kAlphabet.contains(c))
            return false;
    return true;
}

QString BenchNumbers::number(const QString &code, qint64 sequence) {
    // Four digits are a minimum, not a limit: 42 gives 0042, and 12345 stays whole.
    return QStringLiteral("%1-%2").arg(code).arg(sequence, 4, 10, QLatin1Char('0'));
}

// Read, changed and written back under a lock: the window and a command
// line on one bench never take one number twice.
template <typename Change>
std::optional<BenchNumbers::Bench> BenchNumbers::update(Change change, QString *error) {
    auto fail = [error](const QString &why) -> std::optional<Bench> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (m_path.isEmpty())
        return fail(QStringLiteral("журнал не открыт"));
    // The lock file is made in this folder, so the folder has to exist first.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // QLockFile may treat a lock file older than 30 s as abandoned and take it over.
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(kLockWaitMs))
        return fail(QStringLiteral("файл стенда %1 занят другой программой")
                            .arg(QDir::toNativeSeparators(m_path)));
    std::optional<Bench> bench;
    if (QFileInfo::exists(m_path)) {
        const FileContent content = readWholeFile(m_path, 64 * 1024, WholeFileKinds::RegularOnly);
        // A file that cannot be read ends the call, since it may still hold a good count. Only
        // content that was read and found unusable is replaced.
        if (!content.bytes)
            return fail(QStringLiteral("файл стенда %1: %2")
                                .arg(QDir::toNativeSeparators(m_path), content.error));
        bench = parse(*content.bytes);
        // A damaged file is kept aside; a new code cannot repeat its numbers.
        if (!bench)
            QFile::rename(m_path, m_path + QStringLiteral(".damaged-") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    const bool made = !bench;
    if (made)
        bench = fresh();
    const bool changed = change(*bench);
    // A bench just made is saved even if change() altered nothing; otherwise the next call would
    // make a different code.
    if (made || changed) {
        QString why;
        if (!saveWholeFile(m_path, serialised(*bench), &why))
            return fail(QStringLiteral("файл стенда %1: %2")
                                .arg(QDir::toNativeSeparators(m_path), why));
    }
    return bench;
}

std::optional<BenchNumbers::Bench> BenchNumbers::bench(QString *error) {
    return update([](Bench &) { return false; }, error);
}

std::optional<QString> BenchNumbers::take(QString *error) {
    const auto bench = update(
            [](Bench &b) {
                // Raised inside update(), so the number is given out only once the file holds it.
                // A fresh bench starts at 0, and its first number ends in 0001.
                ++b.last;
                return true;
            },
            error);
    if (!bench)
        return std::nullopt;
    return number(bench->code, bench->last);
}

std::optional<BenchNumbers::Bench> BenchNumbers::replaceCode(QString *error) {
    return update(
            [](Bench &b) {
                // The id stays, so the bench remains recognisable under its new code.
                b.code = newCode();
                b.last = 0;
                return true;
            },
            error);
}
