/*
 * Turns the fault rules from the command line into one Decision per command. decide first fills in
 * delay, split, line end and stray bytes, which can be combined, then picks a single action from
 * lists tried in a fixed order. The counted rules are this object's own copies and takeRule uses
 * them up, so the same command can get another decision the next time.
 */
#include "faultplan.h"

#include "commandname.h"

FaultPlan::FaultPlan(const SimOptions &options)
    : m_noReply(options.noReply), m_refuse(options.refuse), m_forget(options.forget),
      m_garbage(options.garbage), m_longReply(options.longReply), m_replies(options.replies),
      m_delays(options.delays), m_delayMs(options.delayMs),
      m_calibrationDelayMs(options.calibrationDelayMs), m_jitterMs(options.jitterMs),
      m_splits(options.splits), m_unterminated(options.unterminated), m_strays(options.strays) {}

FaultPlan::Decision FaultPlan::decide(std::string_view command) {
    Decision decision;

    decision.delayMs = m_delayMs;
    // The first matching rule replaces the general delay, then calibration delay and jitter are
    // added on top: with a general 100, a rule $1=20 and a calibration delay of 500, $1 waits 520
    // ms plus jitter.
    for (const DelayRule &rule : m_delays) {
        if (patternMatches(rule.pattern, command)) {
            decision.delayMs = rule.milliseconds;
            break;
        }
    }
    if (command == "$1" || command == "$2" || command == "$3" || command == "$4")
        decision.delayMs += m_calibrationDelayMs;
    if (m_jitterMs > 0)
        decision.delayMs += std::uniform_int_distribution<int>(0, m_jitterMs)(m_random);
    for (const DelayRule &rule : m_splits) {
        if (patternMatches(rule.pattern, command)) {
            decision.splitAfterMs = rule.milliseconds;
            break;
        }
    }
    decision.unterminated = anyMatches(m_unterminated, command);
    for (const ReplyRule &rule : m_strays) {
        if (patternMatches(rule.pattern, command)) {
            decision.stray = rule.payload;
            break;
        }
    }

    // The order is the precedence, and a takeRule call can change counters, so moving a branch
    // changes both which fault wins and which counts are spent.
    if (takeRule(m_noReply, command)) {
        decision.action = Action::NoReply;
    } else if (takeRule(m_refuse, command)) {
        decision.action = Action::Refuse;
    } else if (takeRule(m_forget, command)) {
        decision.action = Action::Forget;
    } else if (anyMatches(m_garbage, command)) {
        decision.action = Action::Garbage;
    } else if (anyMatches(m_longReply, command)) {
        decision.action = Action::LongReply;
    } else {
        for (const ReplyRule &rule : m_replies) {
            if (patternMatches(rule.pattern, command)) {
                decision.action = Action::FixedReply;
                decision.payload = rule.payload;
                break;
            }
        }
    }
    return decision;
}

bool FaultPlan::takeRule(std::vector<FaultRule> &rules, std::string_view command) {
    for (FaultRule &rule : rules) {
        // remaining is 0 for a spent rule and negative for one without limit, which is why only a
        // positive value is counted down. A skipped match goes on to the next rule, which may
        // still apply.
        if (rule.remaining != 0 && patternMatches(rule.pattern, command)) {
            if (rule.skip > 0) {
                --rule.skip;
                continue;
            }
            if (rule.remaining > 0)
                --rule.remaining;
            return true;
        }
    }
    return false;
}

bool FaultPlan::anyMatches(const std::vector<std::string> &patterns, std::string_view command) {
    for (const std::string &pattern : patterns) {
        if (patternMatches(pattern, command))
            return true;
    }
    return false;
}
