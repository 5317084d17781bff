#pragma once

#include <QString>

namespace dbtool {

// How a running operation tells the window about itself: the flag that says
// no step has failed so far, and the status line. Implemented by the worker,
// which carries both to the window's thread; by recorders in the tests.
class OperationReport {
public:
    virtual ~OperationReport() = default;
    virtual void setOperationOk(bool ok) = 0;
    virtual void setInfoText(const QString& text) = 0;

    // The common case: a step failed and says so on the status line.
    void fail(const char* text) {
        setOperationOk(false);
        setInfoText(QString::fromUtf8(text));
    }
};

} // namespace dbtool
