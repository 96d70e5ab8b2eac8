#pragma once

// The argument and environment lists that tests hand to the programs they start.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ChildProcessTexts {

// Pointers to each text, ending with the null pointer that exec and posix_spawn expect; valid
// while `texts` lives unchanged. Made before a fork, so the child only has to use them.
std::vector<char*> nullTerminated(std::vector<std::string>& texts);

// This process's environment without the variables `names` (given as "NAME=").
std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names);

} // namespace ChildProcessTexts
