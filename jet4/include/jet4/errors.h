#pragma once

#include <stdexcept>
#include <string>

// Every failure of the engine is one of these exceptions. what() is a
// sentence a user can act on; for damage it names where it was found (page,
// table, row), the way a checker's finding would.
namespace jet4 {

class Jet4Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is not a Jet 4 database at all (another format, another Jet or
// ACE version, an encrypted file); the message names what was found.
class NotJet4Database : public Jet4Error {
public:
    using Jet4Error::Jet4Error;
};

// The file claims to be Jet 4 but its structures do not hold together.
class CorruptDatabase : public Jet4Error {
public:
    using Jet4Error::Jet4Error;
};

// The database password given does not match the one in the file.
class WrongPassword : public Jet4Error {
public:
    WrongPassword() : Jet4Error("not a valid password") {}
};

// A connection string that cannot be used; says what is wrong with it.
class BadConnectionString : public Jet4Error {
public:
    using Jet4Error::Jet4Error;
};

// A statement the engine does not execute.
class UnsupportedStatement : public Jet4Error {
public:
    UnsupportedStatement() : Jet4Error("unsupported statement") {}
};

// A table named in a statement or request that the database does not have.
class TableNotFound : public Jet4Error {
public:
    explicit TableNotFound(const std::string& name)
        : Jet4Error("the database has no table named \"" + name + "\"") {}
};

// Reading, writing or syncing a file failed at the system level.
class FileError : public Jet4Error {
public:
    using Jet4Error::Jet4Error;
};

} // namespace jet4
