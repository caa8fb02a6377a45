#include "journal/benchnumbers.h"

#include "platform/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>

#include <algorithm>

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
    b.last = o.value(QLatin1String("last")).toInteger(-1);
    if (o.value(QLatin1String("format")).toString() != kFormat || !BenchNumbers::isCode(b.code) ||
        b.id.isNull() || b.last < 0 || b.last > BenchNumbers::MaxCount)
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
    return QFileInfo(journalFile).absoluteDir().filePath(QStringLiteral("vilan8-bench.json"));
}

BenchNumbers::BenchNumbers(const QString &path) : m_path(path) {}

QString BenchNumbers::newCode() {
    QString code;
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
    return QStringLiteral("%1-%2").arg(code).arg(sequence, 4, 10, QLatin1Char('0'));
}

qint64 BenchNumbers::countOf(const QString &number, const QString &code) {
    if (!number.startsWith(code + QLatin1Char('-')))
        return 0;
    const QStringView digits = QStringView(number).mid(code.size() + 1);
    const bool plain = !digits.isEmpty() && digits.size() <= 7 &&
                       std::all_of(digits.begin(), digits.end(),
                                   [](QChar c) { return c >= u'0' && c <= u'9'; });
    // "-9223372036854775808" and the like: this code's count ran out.
    return plain ? digits.toLongLong() : MaxCount + 1;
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
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(kLockWaitMs))
        return fail(QStringLiteral("файл стенда %1 занят другой программой")
                            .arg(QDir::toNativeSeparators(m_path)));
    std::optional<Bench> bench;
    if (QFileInfo::exists(m_path)) {
        const FileContent content = readWholeFile(m_path, 64 * 1024, WholeFileKinds::RegularOnly);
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

std::optional<QString> BenchNumbers::take(const Issued &issued, QString *error) {
    bool exhausted = false;
    const auto bench = update(
            [&](Bench &b) {
                // A code whose count has run out is left for a new one; a
                // made code is seldom one the journals know, but is asked.
                for (int tries = 0; tries < 8; ++tries) {
                    const qint64 last = std::max(b.last, issued ? issued(b.code) : 0);
                    if (last < MaxCount) {
                        b.last = last + 1;
                        return true;
                    }
                    b.code = newCode();
                    b.last = 0;
                }
                exhausted = true;
                return true;
            },
            error);
    if (!bench)
        return std::nullopt;
    if (exhausted) {
        if (error)
            *error = QStringLiteral("файл стенда %1: ни один новый код стенда не свободен")
                             .arg(QDir::toNativeSeparators(m_path));
        return std::nullopt;
    }
    return number(bench->code, bench->last);
}

std::optional<BenchNumbers::Bench> BenchNumbers::replaceCode(QString *error) {
    return update(
            [](Bench &b) {
                b.code = newCode();
                b.last = 0;
                return true;
            },
            error);
}
