#pragma once
// A header of the platform that tests the system instead of leaving it to its pair.
#if defined(_WIN32)
#endif
