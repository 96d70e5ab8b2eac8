#include "display_id.hpp"

namespace MutterDisplays {

CGDirectDisplayID displayId(const MonitorKey& key) {
    std::uint32_t hash = 2166136261u;
    for (const std::string* part : {&key.connector, &key.vendor, &key.product, &key.serial}) {
        for (const char c : *part) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        }
        hash *= 16777619u; // the NUL byte that ends each part
    }
    return hash != 0 ? hash : 1;
}

} // namespace MutterDisplays
