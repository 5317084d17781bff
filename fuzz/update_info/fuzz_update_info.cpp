// The info file comes from the network. Its content is read only once its
// signature checked out, but random input never carries one, so the content
// reader is driven directly, and the signature check on the same bytes.
#include "update/update_info.h"
#include "update_info_content.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)update::detail::parseInfoContent(text);
    } catch (const update::InfoFileError&) {
    }
    try {
        (void)update::readSignedInfo(text, update::PublicKey{});
    } catch (const update::InfoFileError&) {
    }
    return 0;
}
