#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <memory>

class AppServices;
class ErrorList;
class FileMatch;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class Project;
class TThreadAnalyzer;
struct ANALYSISPROGRESS;

// The modal progress window of an analysis: owns the analysis thread, paints
// its progress once a second and closes when the thread has ended. Run()
// shows it and then ends the run: waits for the thread, undoes a cancelled
// analysis and shows the report of its errors.
class TfrmAnalyze : public QDialog {
    Q_OBJECT

public:
    // The analysis fills the project's tree; a cancelled one is undone in
    // the project. versionMasks may be null; it is copied by the thread.
    TfrmAnalyze(QWidget* owner, AppServices& services, Project& project, const FileMatch* versionMasks);
    // Ends a thread still running (without waiting for the user interface).
    ~TfrmAnalyze() override;

    // The modal run, then the end of the run (after exec, never in the
    // destructor: it waits while events are dispatched).
    void Run();

    void FormShow();
    void btnCancelClick();
    void ThreadSeekerTimer();
    void reject() override { btnCancelClick(); }

    const std::shared_ptr<TThreadAnalyzer>& Analyzer() const { return analyzer_; }
    bool Cancelled() const { return cancelled_; }
    // The thread was still running when the stop time-out ran out.
    bool StopTimedOut() const { return stopTimedOut_; }
    // How long the end of the run waits before it logs that the thread is
    // late; it then waits on.
    uint32_t StopTimeoutMs = 20000;

    QLabel* lblData = nullptr;
    QProgressBar* pbWork = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* ThreadSeeker = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void Finish();

    AppServices& services_;
    Project& project_;
    uint32_t startTick_ = 0;
    std::shared_ptr<ErrorList> errors_;
    std::shared_ptr<ANALYSISPROGRESS> progress_;
    std::shared_ptr<TThreadAnalyzer> analyzer_;
    bool cancelled_ = false;
    std::atomic<bool> stopTimedOut_{false}; // read by tests from other threads
    bool finished_ = false;
};
