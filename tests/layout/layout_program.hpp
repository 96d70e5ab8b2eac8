#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The built tovrel-layout run with its standard streams where a test wants them: standard
// output into a file or a device such as /dev/full, standard error into a file or a terminal.
enum class ErrorStream { file, terminal };

struct ProgramRun {
    std::vector<std::string> arguments;
    std::filesystem::path output; // standard output opens this for writing
    ErrorStream error = ErrorStream::file;
    std::vector<std::string> unset; // environment variables the program does not get
};

struct ProgramOutcome {
    int status = -1; // -1 when it did not exit normally
    std::string out; // empty when the output is no regular file
    std::string err; // on a terminal, as the terminal got it (raw: no line feeds added)
};

// Runs the program to its end; `scratch` is a folder of the test's own for the captured files.
ProgramOutcome runLayoutProgram(const ProgramRun& run, const std::filesystem::path& scratch);
