#include "dbtool/app/optimize_thread.h"

#include "dbtool/app/compress_form.h"

namespace dbtool {

OptimizeThread::OptimizeThread(TCompressForm& form, OperationRequest request,
                               MaintenanceEngines engines)
    : form_(form), request_(std::move(request)), engines_(std::move(engines)) {}

OptimizeThread::~OptimizeThread() {
    // Destroying a running QThread aborts the program; a window closed by a
    // termination signal mid-run waits for the operation to finish instead,
    // which leaves no half-written file.
    wait();
}

void OptimizeThread::run() {
    Execute();
}

void OptimizeThread::Execute() {
    emit waitCursorChanged(true);
    form_.Busy = true;
    form_.OperationOk = true;
    try {
        runOperation(request_, *this, engines_);
    } catch (...) {
        // Every step catches its own errors; this is only a last line so an
        // unexpected one (out of memory) cannot end the process from a
        // thread. It counts as a failure without a text of its own.
        form_.OperationOk = false;
        noteFailure("the operation", "unexpected error");
    }
    emit waitCursorChanged(false);
}

void OptimizeThread::setOperationOk(bool ok) {
    form_.OperationOk = ok;
}

void OptimizeThread::setInfoText(const QString& text) {
    emit infoTextChanged(text);
}

void OptimizeThread::noteFailure(const std::string& step, const std::string& reason) {
    emit failureNoted(QByteArray::fromStdString(failureTraceLine(step, reason)));
}

} // namespace dbtool
