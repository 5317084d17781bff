/*
 * Drops a leading "location: " when the location is nonempty and text follows it; otherwise
 * returns the message unchanged.
 */
#include "check/check_context.h"

namespace jet4 {

std::string withoutLocation(const std::string& message, const std::string& location) {
    const std::string prefix = location + ": ";
    if (!location.empty() && message.size() > prefix.size() && message.starts_with(prefix)) {
        return message.substr(prefix.size());
    }
    return message;
}

} // namespace jet4
