#pragma once

#include "check/accuracycheck.h"

class Session;

// What the accuracy check's window keeps between runs in the settings file
// ([Check]): the header but the serial number (each unit has its own), the
// tolerance, the points and the method. Read with the defaults for what is
// missing or unreadable; written by the window's role only.
struct CheckSettings {
    AccuracyCheck::Header header;
    AccuracyCheck::Tolerance tolerance;
    QList<double> references; // empty: the defaults of the working range
    int samples = 5;
    bool outputCheck = false;
    AccuracyCheck::DecisionRule rule = AccuracyCheck::DecisionRule::Simple;
    // Only read, never written: the step of the bench's readings, °C
    // ([Check] ReadingResolution). A value that is no positive number gives
    // the default, and readingResolutionProblem says so.
    double readingResolution = AccuracyCheck::DefaultReadingResolution;
    QString readingResolutionProblem;
    // Only read, never written: a bench's programmable calibrator, run
    // with the reference before each point ([Check] ReferenceHook, Settle
    // in seconds), as vilan8-cli check --reference-hook does.
    QString referenceHook;
    int settleMs = 0;
    // The methods' names used before, the last first ([Check] Procedures),
    // and the register's entry used last ([Check] Standard).
    QStringList procedures;
    QString standard;
    // The laboratory's budget for new checks ([Check] ContributionN, one
    // contribution a key: "name; value; distribution[; sensitivity[;
    // degrees of freedom]]", distribution "normal:k", "rectangular",
    // "triangular" or "u-shaped"; ColdJunction, TwoDigits, OutputResolution).
    // A line that is no contribution is named in budgetProblem and the
    // check is not started with the budget short of it.
    AccuracyCheck::Method::Budget budget = AccuracyCheck::newBudget();
    QString budgetProblem;
    // "name; value; distribution; ..." as the file holds it, and back.
    static QString contributionText(const UncertaintyContribution &c);
    static std::optional<UncertaintyContribution> contributionFromText(const QString &text,
                                                                       QString *why);
    // Only read: the bench's limits of the conditions.
    AccuracyCheck::ConditionLimits limits;
    // Only read, never written: what a check cannot start without
    // ([Check] Require, AccuracyCheck::requirementKeys()). A name that is
    // none of them is no requirement it can keep: requiredProblem says so,
    // and the check is refused.
    QStringList required;
    QString requiredProblem;
    // The required items the header leaves unsaid, or a name in Require
    // that is unknown: the reason a check cannot start; or nothing. A new
    // check's laboratory is the bench's ([Lab]); a check begun before has
    // its own (ownLaboratory).
    std::optional<QString> requirementProblem(const AccuracyCheck::Header &header,
                                              bool ownLaboratory = false) const;
    // [Lab] Name, Address: written by the window's laboratory fields.
    QString laboratory;
    QString laboratoryAddress;

    static constexpr int MaxProcedures = 10;
    // The names with this one first, no repeats, at most MaxProcedures.
    static QStringList withProcedure(const QStringList &procedures, const QString &procedure);

    bool operator==(const CheckSettings &) const = default;

    static CheckSettings read(const Session &session);
    // Only a convenience: a file that takes no writes is no reason for a
    // message.
    void remember(const Session &session) const;
};
