#pragma once

#include <QString>
#include <string>

namespace dbtool {

// How a running operation tells the window about itself: the flag that says
// no step has failed so far, the status line, and the run's trace of failed
// steps. Implemented by the worker, which carries them to the window's
// thread; by recorders in the tests.
class OperationReport {
public:
    virtual ~OperationReport() = default;
    virtual void setOperationOk(bool ok) = 0;
    virtual void setInfoText(const QString& text) = 0;
    // One failed step for the trace: what it was ("compaction of KVO.mdb")
    // and why (a StepResult's reason: no password, nothing of the records).
    virtual void noteFailure(const std::string& step, const std::string& reason) = 0;

    // The common case: a step failed, the status line shows `text` and the
    // trace gets the step and why.
    void fail(const char* text, const std::string& step, const std::string& reason) {
        setOperationOk(false);
        setInfoText(QString::fromUtf8(text));
        noteFailure(step, reason);
    }
};

// The line standard error gets for one failed step.
inline std::string failureTraceLine(const std::string& step, const std::string& reason) {
    return "compress: " + step + " failed: " + reason;
}

} // namespace dbtool
