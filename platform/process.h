#pragma once

// The process itself.

// Ends the process now with status: no destructor, no handler at exit, no
// wait for another thread (one blocked on a silent server). What was
// printed is the caller's to flush first.
[[noreturn]] void exitAtOnce(int status);

// A write past the file size limit fails, and is said as on a full disk,
// instead of ending the process (SIGXFSZ; Windows has no such limit).
void failWritesPastSizeLimit();
