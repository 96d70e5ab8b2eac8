#pragma once

#include "display_state.hpp"

#include <filesystem>
#include <functional>

// The state file that every process of the stand-in shares, and the lock around its use.
namespace StandinDisplays {

// TOVREL_STANDIN_DISPLAYS, empty when it is not set: the stand-in is used only when named.
// Asked afresh on every call, so a process can point at another file.
std::filesystem::path stateFilePath();

// One read-modify-write of the state file under an exclusive lock held by this call alone. A
// missing file is created with the default arrangement first. `change` gets the document and
// its checked reading and returns whether it changed the document; a changed document replaces
// the file in one step. Returns false, after one line on standard error that says what is wrong,
// when the file cannot be locked, read, parsed or written.
bool withStateFile(const std::function<bool(Json& document, const State& state)>& change);

} // namespace StandinDisplays
