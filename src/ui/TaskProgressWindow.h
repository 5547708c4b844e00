#pragma once

#include "engine/Task.h"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class AppServices;
class ErrorList;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The modal progress window of a task (synchronisation or delta export):
// starts the task when shown, paints its progress record every 500 ms with
// an estimate of the time left, lets the user change the process priority
// class, and closes when the task has ended or the user cancelled. Run()
// shows it and then ends the run: stops a task still running, restores the
// priority class and shows the report.
//
// The progress record and the error list are shared with the task: a task
// thread that outlives the stop time-out writes into live records.
class TfrmTask : public QDialog, public TaskWindow {
    Q_OBJECT

public:
    // task: created, not started.
    TfrmTask(QWidget* owner, AppServices& services, std::shared_ptr<TThreadTask> task);
    ~TfrmTask() override;

    // Creates the window for the task, runs it and returns its Tag.
    // writesEnded: called once the task's threads have ended, before the
    // report.
    static int Execute(QWidget* owner, AppServices& services, std::shared_ptr<TThreadTask> task,
                       std::function<void()> writesEnded = {});
    // The modal run, then the end of the run.
    void Run();
    std::function<void()> WritesEnded;

    void FormShow();
    void tmRefreshUITimer();
    void btnCancelClick();
    void cbxPriorityChange(int index);
    void reject() override { btnCancelClick(); }
    void SetCaption(const QString& caption) override;

    // Terminates the task and waits up to StopTimeoutMs for its end while
    // events are dispatched; true when it ended.
    bool StopTask();
    void UpdateEta(uint64_t total, uint64_t done);
    static QString CopiedText(uint64_t total, uint64_t done);

    // 0: the task ended; 1: the user cancelled.
    int Tag = 0;
    uint32_t StopTimeoutMs = 20000;
    bool StopTimedOut() const { return stopTimedOut_; }
    const std::shared_ptr<TASKPROGRESS>& Progress() const { return progress_; }
    const std::shared_ptr<ErrorList>& Errors() const { return errors_; }
    const std::shared_ptr<TThreadTask>& Task() const { return task_; }

    QLabel* lbEstTime = nullptr;
    QGroupBox* gbTotal = nullptr;
    QLabel* lbTotal = nullptr;
    QProgressBar* pbTotal = nullptr;
    QGroupBox* gbCurrFile = nullptr;
    QLabel* lbFileName = nullptr;
    QLabel* lbFileCopied = nullptr;
    QProgressBar* pbFile = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbxPriority = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* tmRefreshUI = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void Finish();

    uint32_t startTick_ = 0;
    uint32_t lastEstimateTick_ = 0;
    std::shared_ptr<TThreadTask> task_;
    std::shared_ptr<ErrorList> errors_;
    std::shared_ptr<TASKPROGRESS> progress_;
    bool started_ = false;
    bool finished_ = false;
    std::atomic<bool> stopTimedOut_{false}; // read by tests from other threads
    bool settingPriority_ = false;
    AppServices& services_;
};
