// Run-time checks of the module's internal invariants, stated where they
// hold. They check only what the module's own code keeps true, never what a
// file or a host hands it: bad input is an answer, not an abort. Builds
// that define FCD_ASSERTS (Debug builds and the fuzz build) check them and
// stop at the first one broken; every other build compiles them out, so
// that a release module never aborts and never prints.
#pragma once

#ifdef FCD_ASSERTS
#include <stdio.h>
#include <stdlib.h>

[[noreturn]] inline void invariantBroken(const char *condition, const char *file, int line) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    abort();
}

#define FCD_ASSERT(condition) \
    (__builtin_expect(!(condition), 0) ? invariantBroken(#condition, __FILE__, __LINE__) : (void)0)
#else
// Still compiled, so that the condition keeps naming what exists, but
// never evaluated.
#define FCD_ASSERT(condition) ((void)sizeof(!(condition)))
#endif
