#pragma once

#include "simoptions.h"

#include <random>
#include <string>
#include <string_view>
#include <vector>

// Decides, command by command, which injected fault replaces the
// transducer's own answer and how long the reply is held back.
class FaultPlan {
public:
    enum class Action {
        Answer,
        NoReply,
        Refuse,
        Forget,
        Garbage,
        LongReply,
        FixedReply
    };

    struct Decision {
        Action action = Action::Answer;
        std::string payload; // for FixedReply
        int delayMs = 0;
        int splitAfterMs = -1;     // second half of the reply this much later; -1 whole
        bool unterminated = false; // no line end
        std::string stray;         // sent right after the reply
    };

    explicit FaultPlan(const SimOptions &options);

    // Counts the use of a limited fault, so call once per command.
    Decision decide(std::string_view command);

private:
    static bool takeRule(std::vector<FaultRule> &rules, std::string_view command);
    static bool anyMatches(const std::vector<std::string> &patterns, std::string_view command);

    std::vector<FaultRule> m_noReply;
    std::vector<FaultRule> m_refuse;
    std::vector<FaultRule> m_forget;
    std::vector<std::string> m_garbage;
    std::vector<std::string> m_longReply;
    std::vector<ReplyRule> m_replies;
    std::vector<DelayRule> m_delays;
    int m_delayMs = 0;
    int m_calibrationDelayMs = 0;
    int m_jitterMs = 0;
    std::vector<DelayRule> m_splits;
    std::vector<std::string> m_unterminated;
    std::vector<ReplyRule> m_strays;
    std::mt19937 m_random{std::random_device{}()};
};
