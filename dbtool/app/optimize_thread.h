#pragma once

#include "dbtool/core/maintenance.h"
#include "dbtool/core/operation_report.h"

#include <QByteArray>
#include <QThread>
#include <string>

namespace dbtool {

class TCompressForm;

// One database operation on its own thread, so the window stays responsive
// (and refuses to close) meanwhile. Made for one run: the window creates a
// new one for each operation and frees it once WorkerDone has run for it.
//
// The worker never touches a widget: status texts and the wait cursor go
// to the window as queued signals, and QThread::finished is queued behind
// them, so every text is in place before WorkerDone runs.
class OptimizeThread : public QThread, private OperationReport {
    Q_OBJECT

public:
    // `request` is what the window's fields said when the run was started;
    // they do not change while it runs.
    OptimizeThread(TCompressForm& form, OperationRequest request, MaintenanceEngines engines);
    ~OptimizeThread() override;

    // The operation body: wait cursor on, Busy and OperationOk set, the
    // operation of request.mode, wait cursor back.
    void Execute();

signals:
    void infoTextChanged(const QString& text);
    // One line of the run's trace, for standard error.
    void failureNoted(const QByteArray& line);
    void waitCursorChanged(bool waiting);

protected:
    void run() override;

private:
    void setOperationOk(bool ok) override;
    void setInfoText(const QString& text) override;
    void noteFailure(const std::string& step, const std::string& reason) override;

    TCompressForm& form_;
    OperationRequest request_;
    MaintenanceEngines engines_;
};

} // namespace dbtool
