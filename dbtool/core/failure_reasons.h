#pragma once

#include <exception>
#include <string>

namespace dbtool {

// The system's text for an errno value ("No space left on device").
std::string systemErrorText(int error);

// Why the database engine failed on the file called `name`, from what it
// threw, in words of our own: the engine's messages may quote a connection
// string (and the password in it) or values of damaged rows, so none of
// them is passed on. Only the system error text that ends a file error
// (disk full, no permission) is kept, because it says what to do.
std::string engineFailureReason(const std::exception_ptr& error, const std::string& name);

} // namespace dbtool
