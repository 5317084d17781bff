#include "jet4/statement.h"

#include "jet4/errors.h"

#include <cctype>

namespace jet4 {
namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void skipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }

    bool atEnd() const { return pos_ == text_.size(); }

    // A keyword followed by a space, a bracket, a star or the end.
    bool keyword(std::string_view word) {
        skipSpace();
        if (text_.size() - pos_ < word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(text_[pos_ + i])) != word[i]) {
                return false;
            }
        }
        const std::size_t after = pos_ + word.size();
        if (after < text_.size() && isNameChar(text_[after])) {
            return false;
        }
        pos_ = after;
        return true;
    }

    bool symbol(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // A bare name (letters, digits, '_' and any non-ASCII byte) or a
    // [bracketed name]; empty when there is none.
    std::string name() {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == '[') {
            const std::size_t close = text_.find(']', pos_ + 1);
            if (close == std::string_view::npos) {
                return {};
            }
            std::string bracketed(text_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
            return bracketed;
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isNameChar(text_[pos_])) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

private:
    static bool isNameChar(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return std::isalnum(byte) || c == '_' || byte >= 0x80;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

DeleteAllStatement parseStatement(std::string_view sql) {
    Scanner scanner(sql);
    if (!scanner.keyword("DELETE")) {
        throw UnsupportedStatement();
    }
    scanner.symbol('*');
    if (!scanner.keyword("FROM")) {
        throw UnsupportedStatement();
    }
    DeleteAllStatement statement{scanner.name()};
    // Names are never empty, nor only blanks.
    if (statement.table.find_first_not_of(" \t") == std::string::npos) {
        throw UnsupportedStatement();
    }
    scanner.symbol(';');
    scanner.skipSpace();
    if (!scanner.atEnd()) {
        // A WHERE clause or anything else would change what the statement
        // deletes; refusing it is the only safe answer.
        throw UnsupportedStatement();
    }
    return statement;
}

} // namespace jet4
