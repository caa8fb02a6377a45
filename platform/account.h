#pragma once

#include <QString>

// The account this program runs as, as the system knows it (the user
// database on Linux, the logon on Windows), never the environment, which
// anyone may set.
QString systemAccountName();
