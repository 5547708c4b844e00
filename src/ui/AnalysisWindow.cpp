/*
 * Shows the progress of a TThreadAnalyzer run over the project's merged tree. The constructor
 * builds the dialog and the analyzer and starts a one-second timer, showing the dialog starts the
 * thread, and each tick either updates the bar or closes the dialog once the thread has ended. Run
 * is exec followed by Finish; the destructor waits for the thread only when Finish has not run.
 */
#include "ui/AnalysisWindow.h"

#include "engine/AnalysisProgress.h"
#include "foundation/Log.h"
#include "model/Errorlist.h"
#include "model/Project.h"
#include "model/Structure.h"
#include "platform/Format.h"
#include "platform/Thread.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/DisableGuard.h"
#include "ui/Report.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

TfrmAnalyze::TfrmAnalyze(QWidget* owner, AppServices& services, Project& project, const FileMatch* versionMasks)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), services_(services), project_(project)
{
    setObjectName(QStringLiteral("frmAnalyze"));
    setWindowTitle(QStringLiteral("File Analysis Progress..."));
    services.Kit().ApplyMainFormLook(this);

    lblData = new QLabel(QStringLiteral("Collecting Data..."), this);
    lblData->setObjectName(QStringLiteral("lblData"));
    pbWork = new QProgressBar(this);
    pbWork->setObjectName(QStringLiteral("pbWork"));
    pbWork->setTextVisible(false);
    pbWork->setRange(0, 100);
    pbWork->setValue(0);
    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    ThreadSeeker = new QTimer(this);
    ThreadSeeker->setObjectName(QStringLiteral("ThreadSeeker"));
    ThreadSeeker->setInterval(1000);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblData);
    layout->addWidget(pbWork);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(btnCancel, &QPushButton::clicked, this, &TfrmAnalyze::btnCancelClick);
    connect(ThreadSeeker, &QTimer::timeout, this, &TfrmAnalyze::ThreadSeekerTimer);

    // Start of the elapsed time given to the report; unsigned subtraction keeps the difference
    // right across one wrap of GetTickCount.
    startTick_ = GetTickCount();
    errors_ = std::make_shared<ErrorList>();
    progress_ = std::make_shared<ANALYSISPROGRESS>();
    // The error list is shared with the thread and kept here for the report after it ends.
    analyzer_ = std::make_shared<TThreadAnalyzer>(progress_, errors_, project.MergedTree(), versionMasks);
    ThreadSeeker->start();
    LogWrite(4, QStringLiteral("[Sources' analysis]: starting..."));
}

TfrmAnalyze::~TfrmAnalyze()
{
    // Only reached without Run's end: the thread uses the tree, so it ends
    // before anything else may touch it.
    if (analyzer_ && analyzer_->Started() && !finished_) {
        analyzer_->Terminate();
        analyzer_->WaitFor(-1);
    }
}

void TfrmAnalyze::Run()
{
    exec();
    Finish();
}

void TfrmAnalyze::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmAnalyze::FormShow()
{
    // A dialog can be shown more than once; only the first show starts the thread.
    if (!analyzer_->Started())
        analyzer_->Start();
}

void TfrmAnalyze::done(int r)
{
    // Polling stops on every close that goes through done: Cancel, the timer's own accept, or any
    // other.
    ThreadSeeker->stop(); // FormClose
    QDialog::done(r);
}

void TfrmAnalyze::btnCancelClick()
{
    cancelled_ = true;
    done(QDialog::Rejected);
}

void TfrmAnalyze::ThreadSeekerTimer()
{
    // A zero wait only tests whether the thread has ended.
    if (analyzer_->WaitFor(0)) {
        done(QDialog::Accepted);
        return;
    }
    const ANALYSISPROGRESS p = analyzer_->Progress();
    if (p.total <= 0)
        return;
    pbWork->setMaximum(p.total);
    // The current source's scan moves the bar through its units.
    constexpr int32_t scan = ANALYSISPROGRESS::kScanUnits;
    // Each source counts kScanUnits; within the current one, found entries over expected entries
    // add a share of them. With 100 units, done 200 and 50 of 200 entries: 200 + 25 = 225, capped
    // at total.
    pbWork->setValue(std::min(p.total, p.done + (p.expected >= scan ? p.entries * scan / p.expected : 0)));
    // The label changes only while a source remains to be scanned; once done reaches total the
    // last text stays.
    if (p.done / scan < p.total / scan)
        lblData->setText(Format(u"Collecting source[%u/%u] files: %u/%u, %u", uint32_t(p.done / scan),
                                uint32_t(p.total / scan), uint32_t(p.entries), uint32_t(p.expected),
                                uint32_t(p.items)));
    // Repaints at once rather than waiting for the event loop.
    pbWork->repaint();
}

void TfrmAnalyze::Finish()
{
    // Finish runs once; later calls and the destructor see finished_.
    if (finished_)
        return;
    finished_ = true;
    analyzer_->Terminate();
    if (analyzer_->Started()) {
        // The thread walks the tree and the sources: nothing is undone or
        // reported, and the main window takes nothing back, before it ended.
        const TDisableGuard disabled(this);
        const TDisableGuard mainDisabled(parentWidget());
        // After StopTimeoutMs without an end it logs once, then keeps waiting in 500 ms steps
        // without limit.
        if (!analyzer_->WaitWithUI(this, StopTimeoutMs)) {
            stopTimedOut_ = true;
            LogWrite(2, QStringLiteral("The analysis has not ended yet: waiting for it..."));
            while (!analyzer_->WaitWithUI(this, 500)) {
            }
        }
    }
    if (cancelled_)
        project_.UndoCancelledAnalysis();
    // Watched from here on: a change made while the report is open is seen.
    project_.TaskEnded();
    if (errors_->Count() > 0)
        ShowReport(parentWidget() ? parentWidget() : this, services_, errors_.get(), GetTickCount() - startTick_, false);
    // The thread has ended here, so dropping the analyzer and errors releases this dialog's
    // references.
    analyzer_.reset();
    errors_.reset();
    LogWrite(4, QStringLiteral("[Sources analysis]: ending..."));
}
