/*
 * Makes the text that displayIds hashes; the prefix keeps both forms apart.
 */
#include "display_ids.hpp"

namespace KWinDisplays {

std::string identityOf(const std::string& uuid, const std::string& edid, const std::string& name) {
    return uuid.empty() ? "edid:" + edid + "@" + name : "uuid:" + uuid;
}

} // namespace KWinDisplays
