/*
 * Turns GVariant text into JSON in one pass from left to right. parseGVariantText builds a Reader
 * over the text and calls whole(), which reads one value with next() and then insists on the end
 * of the text. next() picks a branch by the first character, and containers call back into it for
 * their items, so nesting becomes recursion. The methods share the cursor at_, which only moves
 * forward, and a failure at one level makes the whole result empty.
 */
#include "gvariant_text.hpp"

#include <cctype>
#include <charconv>
#include <string>

namespace {

using Json = nlohmann::json;

// A recursive-descent reader of the subset gdbus prints for basic types and containers.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Json> whole() {
        auto value = next();
        skipSpace();
        // Text left over after the value is a failure: "(1,) x" stops at x, short of the end.
        if (!value || at_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    std::optional<Json> next() {
        skipSpace();
        if (at_ == text_.size()) {
            return std::nullopt;
        }
        const char c = text_[at_];
        if (c == '@') { // a type annotation: "@a{sv} {}"
            // A type string holds no spaces, so the first space ends it; the type itself is
            // dropped.
            while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) {
                ++at_;
            }
            return next();
        }
        if (c == '(' || c == '[') {
            return sequence(c == '(' ? ')' : ']');
        }
        if (c == '{') {
            return dictionary();
        }
        // A variant is unwrapped: "<5>" gives plain 5. No space is skipped before '>', so it must
        // follow the value directly.
        if (c == '<') {
            ++at_;
            auto inner = next();
            return inner && take('>') ? inner : std::nullopt;
        }
        if (c == '\'' || c == '"') {
            return quoted();
        }
        return word();
    }

    // Starts with the cursor on the opening bracket. In "(1, 2)" next() gives 1, the comma leads
    // to another round, next() gives 2 and ')' ends it.
    std::optional<Json> sequence(char close) {
        ++at_;
        Json items = Json::array();
        skipSpace();
        if (take(close)) {
            return items;
        }
        for (;;) {
            auto item = next();
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
            skipSpace();
            if (take(close)) {
                return items;
            }
            if (!take(',')) {
                return std::nullopt;
            }
            skipSpace();
            if (take(close)) { // a one-element tuple: "(x,)"
                return items;
            }
        }
    }

    std::optional<Json> dictionary() {
        ++at_;
        Json entries = Json::object();
        skipSpace();
        if (take('}')) {
            return entries;
        }
        for (;;) {
            auto key = next();
            skipSpace();
            if (!key || !take(':')) {
                return std::nullopt;
            }
            auto value = next();
            if (!value) {
                return std::nullopt;
            }
            // JSON keys are text: the key of {1: 'a'} becomes "1" through dump(), while a string
            // key goes in without quotes. A repeated key keeps its last value.
            entries[key->is_string() ? key->get<std::string>() : key->dump()] = std::move(*value);
            skipSpace();
            if (take('}')) {
                return entries;
            }
            if (!take(',')) {
                return std::nullopt;
            }
        }
    }

    std::optional<Json> quoted() {
        const char quote = text_[at_++];
        std::string value;
        while (at_ < text_.size() && text_[at_] != quote) {
            // Steps over the backslash so that an escaped quote joins the value instead of ending
            // it.
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
                ++at_;
            }
            value += text_[at_++];
        }
        if (!take(quote)) {
            return std::nullopt;
        }
        return Json(value);
    }

    // A number, a boolean, or a type keyword ("uint32 2", "objectpath '/a'") and its value.
    std::optional<Json> word() {
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-' ||
                text_[at_] == '+' || text_[at_] == '.')) {
            ++at_;
        }
        const std::string_view token = text_.substr(start, at_ - start);
        if (token.empty()) {
            return std::nullopt;
        }
        // Must come before the letter check below, which would take true for a type keyword and
        // look for a value after it.
        if (token == "true" || token == "false") {
            return Json(token == "true");
        }
        if (std::isalpha(static_cast<unsigned char>(token.front()))) {
            return next(); // a type keyword: the value follows
        }
        if (token.find_first_of(".eE") == std::string_view::npos) {
            std::int64_t integer = 0;
            const auto [end, error] =
                std::from_chars(token.data(), token.data() + token.size(), integer);
            // The whole token must be used: in 12-3 from_chars stops at '-'. A number outside
            // int64_t sets error; both cases give nothing.
            if (error == std::errc{} && end == token.data() + token.size()) {
                return Json(integer);
            }
            return std::nullopt;
        }
        try {
            return Json(std::stod(std::string(token)));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void skipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
    }

    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Borrowed: the caller's text must outlive the reader.
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<nlohmann::json> parseGVariantText(std::string_view text) {
    return Reader(text).whole();
}
