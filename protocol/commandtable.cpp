// The command records: the sixteen commands that change the transducer and
// the ten that ask it. Constant: an operation sends a copy with its own
// parameters.
#include "protocol/komanda.h"

const std::array<Komanda, 16> Komanda16 = {
        Komanda("$7"), Komanda("$9"), Komanda("$G"), Komanda("~"),  Komanda("$F"), Komanda("$L"),
        Komanda("$N"), Komanda("$K"), Komanda("$1"), Komanda("$2"), Komanda("$3"), Komanda("$4"),
        Komanda("$A"), Komanda("$B"), Komanda("$C"), Komanda("$D"),
};

const std::array<Komanda, 10> Komanda10 = {
        Komanda("$8"), Komanda("#8"), Komanda("#9"), Komanda("~C"), Komanda("#4"),
        Komanda("#0"), Komanda("$H"), Komanda("$M"), Komanda("#K"), Komanda("$0"),
};
