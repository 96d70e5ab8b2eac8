#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace Fuzz {

// An invariant that must hold for every input. A breach is a finding: it aborts with a line that
// names it, and libFuzzer keeps the input that broke it.
inline void require(bool holds, const char* what,
                    std::source_location where = std::source_location::current()) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s (%s:%u)\n", what, where.file_name(),
                     static_cast<unsigned>(where.line()));
        std::abort();
    }
}

} // namespace Fuzz
