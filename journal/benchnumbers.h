#pragma once

#include <QString>
#include <QUuid>
#include <optional>

#include <functional>

// The protocol numbers of one bench: "K7QX2M-0042", a code made once at
// random for the bench and a count that only grows, kept in a small file
// beside the journal. A new journal file leaves the count where it was; a
// bench file put back from an older copy is brought up to the journals'
// highest number as each is taken; a lost or unusable bench file, or a
// count at its end, gives a new code, so no number is ever given twice.
// Host names repeat between workshops, so the code is not made from one.
class BenchNumbers {
public:
    static constexpr int CodeLength = 6;
    // The highest count a number takes; a bench past it takes a new code.
    static constexpr qint64 MaxCount = 999999;

    static QString fileBeside(const QString &journalFile);

    explicit BenchNumbers(const QString &path);

    struct Bench {
        QString code;
        QUuid id;        // tells this bench from another that made the same code
        qint64 last = 0; // the highest number given
    };

    // The bench as the file has it, made when there is none; the reason
    // when the file can be neither read nor made.
    std::optional<Bench> bench(QString *error = nullptr);
    // The highest count already issued under a code as the journals have
    // it; above MaxCount when they hold one past it or one unreadable.
    using Issued = std::function<qint64(const QString &code)>;
    // Gives the next number, above both the file's count and the issued
    // one; the reason when it could not be kept.
    std::optional<QString> take(const Issued &issued, QString *error = nullptr);
    std::optional<QString> take(QString *error = nullptr) { return take(Issued(), error); }
    // Another bench holds the code: a new one is made, counting from 1.
    std::optional<Bench> replaceCode(QString *error = nullptr);

    static QString number(const QString &code, qint64 sequence);
    // The count of a number of this code: 0 for a number of another code
    // or none; above MaxCount for one of this code whose count is no usable
    // count (too long, not digits).
    static qint64 countOf(const QString &number, const QString &code);
    // A code as this class makes them: letters and digits that are not
    // taken for each other (no 0/O, 1/I/L).
    static bool isCode(const QString &text);
    static QString newCode();

private:
    template <typename Change> std::optional<Bench> update(Change change, QString *error);

    QString m_path;
};
