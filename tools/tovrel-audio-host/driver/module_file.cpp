#include "module_file.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace AudioHost {
namespace {

// The first bytes of the shared-library formats the audio server and this host load: ELF, and
// Mach-O thin (both byte orders, 32 and 64 bit) and universal.
bool startsLikeASharedLibrary(const std::array<unsigned char, 4>& head) {
    constexpr std::array<std::array<unsigned char, 4>, 7> magics{{
        {0x7f, 'E', 'L', 'F'},
        {0xfe, 0xed, 0xfa, 0xce},
        {0xce, 0xfa, 0xed, 0xfe},
        {0xfe, 0xed, 0xfa, 0xcf},
        {0xcf, 0xfa, 0xed, 0xfe},
        {0xca, 0xfe, 0xba, 0xbe},
        {0xbe, 0xba, 0xfe, 0xca},
    }};
    for (const auto& magic : magics) {
        if (head == magic) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> whyNotAModule(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        return path + ": no such file";
    }
    if (fs::is_directory(status)) {
        return path + " is a folder, not a driver module (give the module file inside it)";
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return path + " cannot be read";
    }
    std::array<unsigned char, 4> head{};
    file.read(reinterpret_cast<char*>(head.data()), head.size());
    if (file.gcount() != static_cast<std::streamsize>(head.size()) ||
        !startsLikeASharedLibrary(head)) {
        return path + " is not a driver module: it is not a shared library";
    }
    return std::nullopt;
}

} // namespace AudioHost
