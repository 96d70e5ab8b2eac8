#include "heads.hpp"

#include <algorithm>

namespace WlrootsDisplays {

std::string Head::secondName() const {
    if (!description.empty()) {
        return description;
    }
    if (make.empty() || model.empty()) {
        return make + model;
    }
    return make + " " + model;
}

LayoutSize layoutSize(const Mode& mode, std::int32_t transform, double scale) {
    const bool turned = (transform & 1) != 0;
    const double width = turned ? mode.height : mode.width;
    const double height = turned ? mode.width : mode.height;
    const double by = scale > 0 ? scale : 1;
    return {static_cast<std::int64_t>(width / by), static_cast<std::int64_t>(height / by)};
}

const Head* Heads::head(CGDirectDisplayID id) const {
    const auto found = std::ranges::find(heads, id, &Head::id);
    return found == heads.end() ? nullptr : &*found;
}

CGDirectDisplayID Heads::main() const {
    auto main = std::ranges::find_if(
        heads, [](const Head& head) { return head.enabled && head.x == 0 && head.y == 0; });
    if (main == heads.end()) {
        main = std::ranges::find(heads, true, &Head::enabled);
    }
    return main != heads.end() ? main->id : 0;
}

CGRect boundsOf(const Head& head, const Head& main) {
    const LayoutSize size =
        head.current ? layoutSize(*head.current, head.transform, head.scale) : LayoutSize{};
    return CGRect{{static_cast<CGFloat>(head.x - main.x), static_cast<CGFloat>(head.y - main.y)},
                  {static_cast<CGFloat>(size.width), static_cast<CGFloat>(size.height)}};
}

std::string identityOf(const Head& head) {
    // A separator that no name holds keeps "ab"+"c" apart from "a"+"bc".
    return head.make + '\n' + head.model + '\n' + head.serial + '\n' + head.name;
}

void assignIds(Heads& heads) {
    std::vector<std::string> identities;
    for (const Head& head : heads.heads) {
        identities.push_back(identityOf(head));
    }
    const auto ids = displayIds(identities);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        heads.heads[i].id = ids[i];
    }
}

} // namespace WlrootsDisplays
