/*
 * Parses a connection string into its provider, data source and password. PropertyReader walks the
 * text once and splits it into trimmed key and value pairs, applying the quoting and escaping
 * rules. parseConnectionString then picks the three known keys case-insensitively and ignores all
 * others. It also checks that the provider is the Jet one and that a data source is given.
 */
#include "jet4/connection_string.h"

#include "jet4/errors.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace jet4 {
namespace {

constexpr std::string_view kJetProvider = "Microsoft.Jet.OLEDB.4.0";
constexpr std::string_view kProviderKey = "Provider";
constexpr std::string_view kDataSourceKey = "Data Source";
constexpr std::string_view kPasswordKey = "Jet OLEDB:Database Password";
constexpr std::string_view kBlanks = " \t\r\n";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator std::equal is false for different lengths; bytes are compared through
    // std::tolower, so only single-byte letters fold.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    // Text made only of blanks trims to an empty view.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Only builds the exception; callers throw it.
BadConnectionString bad(const std::string& what) {
    return BadConnectionString("the connection string " + what);
}

// Splits the text into (key, value) pairs. Messages name keys and the
// position of a part, never a value: a part without '=' may well be the tail
// of a password that held an unquoted ';'.
class PropertyReader {
public:
    explicit PropertyReader(std::string_view text) : text_(text) {}

    std::vector<std::pair<std::string, std::string>> readAll() {
        std::vector<std::pair<std::string, std::string>> properties;
        while (true) {
            // Separators and blanks before a part are skipped, so empty parts such as ';;' or a
            // trailing ';' add nothing.
            skipSeparators();
            if (pos_ == text_.size()) {
                return properties;
            }
            // part_ is 1-based and is used only in messages.
            ++part_;
            std::string key = readKey();
            std::string value = readValue(key);
            properties.emplace_back(std::move(key), std::move(value));
        }
    }

private:
    void skipSeparators() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ';' || kBlanks.find(text_[pos_]) != std::string_view::npos)) {
            ++pos_;
        }
    }
    void skipBlanks() {
        while (pos_ < text_.size() && kBlanks.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
    }

    std::string partName() const { return "part " + std::to_string(part_); }

    std::string readKey() {
        std::string key;
        while (true) {
            // Reaching ';' or the end before an unescaped '=' means the part has no value.
            if (pos_ == text_.size() || text_[pos_] == ';') {
                throw bad("is not a list of key=value pairs: " + partName() + " has no '='");
            }
            if (text_[pos_] == '=') {
                // A doubled '=' inside a key stands for one literal '=': 'a==b=c' yields key 'a=b'
                // and value 'c'.
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') {
                    key.push_back('=');
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            key.push_back(text_[pos_++]);
        }
        // The key is trimmed after unescaping; a key made only of blanks throws.
        const auto trimmed = trim(key);
        if (trimmed.empty()) {
            throw bad("has a value without a name in " + partName());
        }
        return std::string(trimmed);
    }

    std::string readValue(const std::string& key) {
        skipBlanks();
        if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
            return readQuotedValue(key);
        }
        // An unquoted value runs to the next ';' or the end and is trimmed, so it cannot hold a
        // ';'.
        const auto end = std::min(text_.find(';', pos_), text_.size());
        const auto value = trim(text_.substr(pos_, end - pos_));
        pos_ = end;
        return std::string(value);
    }

    std::string readQuotedValue(const std::string& key) {
        const char quote = text_[pos_++];
        std::string value;
        while (true) {
            if (pos_ == text_.size()) {
                throw bad("has an opening quote without a closing one in the value of \"" + key +
                          "\"");
            }
            const char c = text_[pos_++];
            // Inside quotes a doubled quote character is one literal quote, and ';' needs no
            // escape: 'it''s' reads as it's.
            if (c == quote) {
                if (pos_ < text_.size() && text_[pos_] == quote) {
                    value.push_back(quote);
                    ++pos_;
                    continue;
                }
                break;
            }
            value.push_back(c);
        }
        skipBlanks();
        // After the closing quote, only blanks may come before ';' or the end.
        if (pos_ < text_.size() && text_[pos_] != ';') {
            throw bad("has more text after the closing quote of the value of \"" + key +
                      "\" (a quote inside a value is written twice)");
        }
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int part_ = 0;
};

} // namespace

ConnectionString parseConnectionString(std::string_view text) {
    std::optional<std::string> provider;
    std::optional<std::string> dataSource;
    ConnectionString result;
    // A key given twice keeps its last value.
    for (auto& [key, value] : PropertyReader(text).readAll()) {
        if (equalsIgnoringCase(key, kProviderKey)) {
            provider = std::move(value);
        } else if (equalsIgnoringCase(key, kDataSourceKey)) {
            dataSource = std::move(value);
        } else if (equalsIgnoringCase(key, kPasswordKey)) {
            // An empty password counts as none.
            result.password = value.empty() ? std::nullopt : std::optional(std::move(value));
        }
    }
    if (!provider || provider->empty()) {
        throw bad("names no provider; it must contain Provider=" + std::string(kJetProvider));
    }
    // The provider is compared case-insensitively, but otherwise must match exactly after the
    // reader's trimming.
    if (!equalsIgnoringCase(*provider, kJetProvider)) {
        throw bad("names the provider \"" + *provider + "\"; only " + std::string(kJetProvider) +
                  " (Access 2000-2003 .mdb databases) is supported");
    }
    if (!dataSource || dataSource->empty()) {
        throw bad("has no Data Source; it must name the .mdb file, as in Data "
                  "Source=/srv/tavrel/kvo.mdb");
    }
    result.provider = std::move(*provider);
    result.dataSource = std::move(*dataSource);
    return result;
}

} // namespace jet4
