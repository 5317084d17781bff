#pragma once

#include <string>
#include <utility>

namespace dbtool {

// How one step on the database files went: done, or why not. The reason
// goes into the run's trace on standard error, so it is made of fixed
// phrases, file names and system error texts only: never a folder, a
// password or anything read from a database.
class StepResult {
public:
    static StepResult done() { return StepResult(); }
    static StepResult failed(std::string reason) { return StepResult(std::move(reason), false); }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& reason() const { return reason_; }

private:
    StepResult() = default;
    StepResult(std::string reason, bool ok) : reason_(std::move(reason)), ok_(ok) {}

    std::string reason_;
    bool ok_ = true;
};

} // namespace dbtool
