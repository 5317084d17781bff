/*
 * Turns an exception from the database engine into a failure reason made only of fixed phrases,
 * the file's name and, for file errors, a known system error text. engineFailureReason rethrows
 * the captured exception and picks a phrase by its type; file errors go on to fileErrorReason,
 * which keeps an errno text only when it ends the engine's message.
 */
#include "dbtool/core/failure_reasons.h"

#include "jet4/errors.h"

#include <array>
#include <cerrno>
#include <system_error>

namespace dbtool {

namespace {

// The errors a file step of the engine ends with in practice. A message is
// matched against their texts, never copied.
constexpr std::array kFileErrors = {ENOSPC, EDQUOT, EACCES, EPERM,   EROFS, EIO,
                                    ENOENT, EISDIR, EBUSY,  ETXTBSY, EFBIG, EMFILE};

std::string fileErrorReason(const jet4::FileError& error, const std::string& name) {
    const std::string message = error.what();
    // The first code in this list whose text ends the message wins.
    for (const int code : kFileErrors) {
        const std::string text = systemErrorText(code);
        // The message must be strictly longer than the text, so a message such as "write: No space
        // left on device" keeps the ENOSPC text, and a message that is only that text keeps
        // nothing.
        if (message.size() > text.size() &&
            message.compare(message.size() - text.size(), text.size(), text) == 0) {
            return "reading or writing a file for " + name + " failed: " + text;
        }
    }
    return "reading or writing a file for " + name + " failed";
}

} // namespace

std::string systemErrorText(int error) {
    return std::generic_category().message(error);
}

std::string engineFailureReason(const std::exception_ptr& error, const std::string& name) {
    if (!error) {
        return "unexpected error on " + name;
    }
    try {
        std::rethrow_exception(error);
    } catch (const jet4::WrongPassword&) {
        return name + " does not open with the password in compress.ini";
    } catch (const jet4::NotJet4Database&) {
        return name + " is not a Jet 4 database";
    } catch (const jet4::CorruptDatabase&) {
        return name + " is damaged";
    } catch (const jet4::FileError& fileError) {
        return fileErrorReason(fileError, name);
    } catch (const jet4::TableNotFound&) {
        return name + " has no table of that name";
    } catch (const jet4::Jet4Error&) {
        return "the database engine cannot handle " + name;
    } catch (...) {
        return "unexpected error on " + name;
    }
}

} // namespace dbtool
