/*
 * Runs a threaded task behind a modal progress dialog and reports on it. The task starts the first
 * time the dialog shows. Every 500 ms a timer copies the shared progress record and error count
 * under the task's lock, then shows the totals, the current file, an estimate and the priority
 * class. Execute shows the dialog modally; once it closes, Finish waits for the task or stops it,
 * collects the errors and shows the report. The value returned is Tag, which Cancel sets to 1.
 */
#include "ui/TaskProgressWindow.h"

#include "foundation/Log.h"
#include "foundation/Miscutils.h"
#include "foundation/Printxbytes.h"
#include "model/Errorlist.h"
#include "platform/Format.h"
#include "platform/OsError.h"
#include "platform/ProcessPriority.h"
#include "platform/Thread.h"
#include "ui/DisableGuard.h"
#include "ui/AppServices.h"
#include "ui/DialogKit.h"
#include "ui/Report.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

TfrmTask::TfrmTask(QWidget* owner, AppServices& services, std::shared_ptr<TThreadTask> task)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), task_(std::move(task)), services_(services)
{
    setObjectName(QStringLiteral("frmTask"));
    setWindowTitle(QStringLiteral("<executing task>"));
    services_.Kit().ApplyMainFormLook(this);

    const auto label = [](QLabel*& l, const char* name, const QString& text, QWidget* parent) {
        l = new QLabel(text, parent);
        l->setObjectName(QLatin1String(name));
    };
    label(lbEstTime, "lbEstTime", QStringLiteral("Estimated Time: "), this);
    gbTotal = new QGroupBox(QStringLiteral("Total Copy Progress"), this);
    gbTotal->setObjectName(QStringLiteral("gbTotal"));
    label(lbTotal, "lbTotal", QStringLiteral("..."), gbTotal);
    pbTotal = new QProgressBar(gbTotal);
    pbTotal->setObjectName(QStringLiteral("pbTotal"));
    gbCurrFile = new QGroupBox(QStringLiteral("File Copy Progress"), this);
    gbCurrFile->setObjectName(QStringLiteral("gbCurrFile"));
    label(lbFileName, "lbFileName", QStringLiteral("..."), gbCurrFile);
    label(lbFileCopied, "lbFileCopied", QStringLiteral("..."), gbCurrFile);
    pbFile = new QProgressBar(gbCurrFile);
    pbFile->setObjectName(QStringLiteral("pbFile"));
    // Both bars count in thousandths, so each value below is done * 1000 / total: 250 of 1000
    // bytes gives 250, a quarter of the bar.
    for (QProgressBar* bar : {pbTotal, pbFile}) {
        bar->setRange(0, 1000);
        bar->setValue(0);
        bar->setTextVisible(false);
    }
    label(Label1, "Label1", QStringLiteral("Priority:"), this);
    cbxPriority = new QComboBox(this);
    cbxPriority->setObjectName(QStringLiteral("cbxPriority"));
    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    tmRefreshUI = new QTimer(this);
    tmRefreshUI->setObjectName(QStringLiteral("tmRefreshUI"));
    tmRefreshUI->setInterval(500);

    // The file row holds a 54-character name between "File: '" and "'".
    const int textWidth = lbFileName->fontMetrics().horizontalAdvance(QString(64, QLatin1Char('m'))) * 3 / 4;
    lbFileName->setMinimumWidth(textWidth);
    lbFileName->setTextFormat(Qt::PlainText);
    lbTotal->setTextFormat(Qt::PlainText);
    auto* total = new QVBoxLayout(gbTotal);
    total->addWidget(lbTotal);
    total->addWidget(pbTotal);
    auto* file = new QVBoxLayout(gbCurrFile);
    file->addWidget(lbFileName);
    file->addWidget(lbFileCopied);
    file->addWidget(pbFile);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Label1);
    bottom->addWidget(cbxPriority);
    bottom->addStretch(1);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbEstTime);
    layout->addWidget(gbTotal);
    layout->addWidget(gbCurrFile);
    layout->addLayout(bottom);

    // Set here as well so that Finish has a start time even when the dialog never showed; FormShow
    // sets them again when the task really starts.
    startTick_ = lastEstimateTick_ = GetTickCount();
    progress_ = std::make_shared<TASKPROGRESS>();
    errors_ = std::make_shared<ErrorList>();
    const std::pair<const char*, uint32_t> classes[] = {{"High", PriorityClass::High},
                                                        {"Above Normal", PriorityClass::AboveNormal},
                                                        {"Normal", PriorityClass::Normal},
                                                        {"Below Normal", PriorityClass::BelowNormal}};
    for (const auto& [text, cls] : classes)
        cbxPriority->addItem(QLatin1String(text), cls);
    // Item data holds the class, so findData maps the task's current class back to its row; a
    // class not in the list gives -1, which leaves no row selected.
    cbxPriority->setCurrentIndex(cbxPriority->findData(task_->Priority().Class()));

    connect(btnCancel, &QPushButton::clicked, this, &TfrmTask::btnCancelClick);
    connect(tmRefreshUI, &QTimer::timeout, this, &TfrmTask::tmRefreshUITimer);
    // Connected only after the initial selection above, so that filling the list never reaches
    // cbxPriorityChange.
    connect(cbxPriority, &QComboBox::currentIndexChanged, this, &TfrmTask::cbxPriorityChange);
    LogWrite(4, QStringLiteral("[Sources' synchronization]: starting..."));
}

TfrmTask::~TfrmTask() = default; // the task keeps what its thread still uses

int TfrmTask::Execute(QWidget* owner, AppServices& services, std::shared_ptr<TThreadTask> task,
                      std::function<void()> writesEnded)
{
    TfrmTask window(owner, services, std::move(task));
    window.WritesEnded = std::move(writesEnded);
    window.Run();
    return window.Tag;
}

void TfrmTask::Run()
{
    // exec returns once done has run; only then does Finish stop the task and show the report,
    // after the dialog has closed.
    exec();
    Finish();
}

void TfrmTask::SetCaption(const QString& caption)
{
    setWindowTitle(caption);
}

void TfrmTask::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmTask::FormShow()
{
    // The dialog can get more than one show event; the task must be started only once.
    if (started_)
        return;
    started_ = true;
    startTick_ = lastEstimateTick_ = GetTickCount();
    task_->Run(this, progress_, errors_);
    tmRefreshUI->start();
}

void TfrmTask::done(int r)
{
    // Stopping the timer here means no tick after closing can call done again or read the shared
    // records.
    tmRefreshUI->stop(); // FormClose
    QDialog::done(r);
}

void TfrmTask::btnCancelClick()
{
    // The task is left running here; Finish finds it unfinished and stops it through StopTask.
    Tag = 1;
    done(QDialog::Rejected);
}

void TfrmTask::cbxPriorityChange(int index)
{
    // settingPriority_ blocks the signal raised by the reset below from calling back in; -1 means
    // no row is selected.
    if (settingPriority_ || index < 0)
        return;
    // The task's threads alone: the class ends with them.
    if (task_->Priority().SetClass(cbxPriority->itemData(index).toUInt()))
        return;
    // A raise without the privilege for it: logged, and the list shows the
    // class the task keeps.
    LogError(u"setpriority", GetLastError());
    settingPriority_ = true;
    cbxPriority->setCurrentIndex(cbxPriority->findData(task_->Priority().Class()));
    settingPriority_ = false;
}

void TfrmTask::tmRefreshUITimer()
{
    // A zero wait only polls; a finished thread closes the dialog as accepted.
    if (task_->WaitFor(0)) {
        done(QDialog::Accepted);
        return;
    }
    TASKPROGRESS p;
    int32_t errorCount = 0;
    {
        // The copy is taken under the task's lock, so the thread cannot change the record halfway
        // through the read.
        const std::lock_guard<TThreadSynched> guard(*task_);
        p = *progress_;
        errorCount = errors_->Count();
    }
    // A total of zero means no progress is known yet, and skipping here also avoids dividing by
    // zero below.
    if (p.Total == 0)
        return;
    UpdateEta(p.Total, p.TotalDone);
    QString text = CopiedText(p.Total, p.TotalDone) + QStringLiteral(", items: ") + QString::number(p.Items);
    if (errorCount > 0)
        text += QStringLiteral(" -  err: ") + QString::number(errorCount);
    lbTotal->setText(text);
    pbTotal->setValue(int(p.TotalDone * 1000 / p.Total));
    // A zero file size means no file is being copied, which also guards the division.
    if (p.FileSize != 0) {
        lbFileName->setText(QStringLiteral("File: '") + p.Name + QLatin1Char('\''));
        lbFileCopied->setText(CopiedText(p.FileSize, p.FileDone));
        pbFile->setValue(int(p.FileDone * 1000 / p.FileSize));
    } else {
        lbFileName->setText(QStringLiteral("File:"));
        lbFileCopied->clear();
        pbFile->setValue(0);
    }
}

void TfrmTask::UpdateEta(uint64_t total, uint64_t done)
{
    const uint32_t now = GetTickCount();
    // The unsigned subtraction still gives the right interval when the tick count wraps. The
    // estimate changes at most about once every 0.9 s.
    if (uint32_t(now - lastEstimateTick_) < 900)
        return;
    QString text = QStringLiteral("Estimated Completion Time: ");
    if (done != 0) {
        // Remaining bytes times the time per byte so far: with 200 of 1000 done after 60000 ms,
        // 800 * 60000 / (200 * 1000) gives 240 seconds.
        const uint64_t seconds = (total - done) * uint64_t(uint32_t(now - startTick_)) / (done * 1000);
        text += DurationText(uint32_t(seconds));
    }
    lbEstTime->setText(text);
    lastEstimateTick_ = now;
}

QString TfrmTask::CopiedText(uint64_t total, uint64_t done)
{
    // The percentage is rounded down, and a zero total shows 0 %.
    const uint32_t percent = total == 0 ? 0 : uint32_t(done * 100 / total);
    return Format(u"Copied:  %2u%% (%s / %s)", percent, PrintXBytes(done), PrintXBytes(total));
}

bool TfrmTask::StopTask()
{
    task_->Terminate();
    // The parent is held by the guard while WaitWithUI waits up to StopTimeoutMs for the thread to
    // end.
    const TDisableGuard mainDisabled(parentWidget());
    return task_->WaitWithUI(this, StopTimeoutMs);
}

void TfrmTask::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    // Short-circuit order: a task that never started needs no stop, and one already finished is
    // not terminated.
    const bool ended = !started_ || task_->WaitFor(0) || StopTask();
    if (!ended) {
        // The thread keeps the task, its record and its list alive until it
        // ends by itself; nothing it uses is freed here.
        stopTimedOut_ = true;
        LogWrite(2, QStringLiteral("The task has not ended yet: left to end by itself."));
    }
    // Unsigned milliseconds: 12345 is logged as 12.345.
    const uint32_t elapsed = GetTickCount() - startTick_;
    if (LogEnabled(1))
        LogFormat(1, u"Task executed in: %u.%03u", elapsed / 1000, elapsed % 1000);
    // The errors so far, taken under the task lock: a late thread may still
    // add to its list.
    ErrorList report;
    TASKPROGRESS outcome;
    {
        const std::lock_guard<TThreadSynched> guard(*task_);
        outcome = *progress_;
        ERRORITEM e;
        // The errors are moved into a local list, so the report keeps them after errors_ is
        // released below.
        while (errors_->PopFront(e))
            report.Add(e.source, e.path, e.message);
    }
    // Changes made while the report is open are the user's alone.
    if (ended && WritesEnded)
        WritesEnded();
    // A run still going after the wait is no success either.
    const QString cancelled = outcome.Cancelled || !ended ? CancelledText(outcome, ended) : QString();
    // The report is shown over the parent when there is one, since this dialog has already closed.
    ShowReport(parentWidget() ? parentWidget() : this, services_, &report, elapsed, outcome.Total == 0, cancelled);
    errors_.reset();
    progress_.reset();
    task_.reset();
    LogWrite(4, QStringLiteral("[Sources' synchronization]: ending..."));
}
