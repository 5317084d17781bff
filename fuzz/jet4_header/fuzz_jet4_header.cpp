// Page 0 and the connection string are the first outside bytes the engine
// reads: any input must end in a Jet4Error or a header whose password can be
// set and read back, touching nothing but the password field.
#include "jet4/connection_string.h"
#include "jet4/database_header.h"
#include "jet4/errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

// Page 0 bytes from 0x42 up to, but not including, 0x6A are the only ones that withPassword may
// change.
constexpr std::size_t kPasswordField = 0x42;
constexpr std::size_t kPasswordFieldEnd = 0x6A;

void checkConnectionString(std::string_view text) {
    try {
        const auto parsed = jet4::parseConnectionString(text);
        // A parse that succeeds must give a non-empty data source and no empty password. Only
        // BadConnectionString is caught, so any other exception escapes to the fuzzer.
        if (parsed.dataSource.empty() || (parsed.password && parsed.password->empty())) {
            std::abort();
        }
    } catch (const jet4::BadConnectionString&) {
    }
}

void checkHeader(std::span<const std::uint8_t> bytes) {
    try {
        jet4::DatabaseHeader::checkFormat(bytes, "input");
    } catch (const jet4::Jet4Error&) {
    }

    // The page starts zero-filled. A shorter input is padded with zeros, and a longer one is cut
    // to the page size.
    jet4::PageBuffer page{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), page.size()), page.begin());
    try {
        const auto header = jet4::DatabaseHeader::fromPage0(page, "input");
        const auto& password = header.password();
        if (password && (password->empty() || password->size() > jet4::kMaxPasswordLength)) {
            std::abort();
        }
        // Up to 24 input bytes serve as a password to try. The result is ignored, and the call
        // only has to return or throw.
        const std::string_view candidate(reinterpret_cast<const char*>(bytes.data()),
                                         std::min<std::size_t>(bytes.size(), 24));
        (void)header.passwordMatches(candidate);
        // An empty candidate must match exactly when the header holds no password.
        if (header.passwordMatches("") == password.has_value()) {
            std::abort();
        }

        // Writing back the password just read must reread as the same password, including when
        // there is none.
        const auto same = jet4::withPassword(page, password);
        if (jet4::DatabaseHeader::fromPage0(same, "input").password() != password) {
            std::abort();
        }
        const auto set = jet4::withPassword(page, u"kelpie7391");
        for (std::size_t n = 0; n < page.size(); ++n) {
            if ((n < kPasswordField || n >= kPasswordFieldEnd) && set[n] != page[n]) {
                std::abort();
            }
        }
        const auto reread = jet4::DatabaseHeader::fromPage0(set, "input");
        // After setting a password, only that password matches, and the empty one no longer does.
        if (!reread.passwordMatches("kelpie7391") || reread.passwordMatches("")) {
            std::abort();
        }
    } catch (const jet4::NotJet4Database&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkConnectionString(std::string_view(reinterpret_cast<const char*>(data), size));
    checkHeader(std::span(data, size));
    return 0;
}
