#include "engine/Tant.h"

#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "platform/Exception.h"

namespace {

// How long an ant's owner waits for its thread to end.
constexpr int kStopWaitMs = 5000;

} // namespace

TAntTask::~TAntTask() = default;

bool TAntTask::IsAborted() const
{
    return !ant_ || ant_->IsAborted();
}

bool TAntTask::Abort()
{
    if (ant_)
        ant_->Abort();
    return true;
}

bool TAntTask::Wait(int ms)
{
    // A done signal is consumed once: the success is kept for later waits.
    if (!done_)
        done_ = !ant_ || ant_->WaitDone(ms);
    return done_;
}

void TAntTask::Sleep(int ms) const
{
    if (!ant_)
        return;
    if (ms <= 0)
        TThreadSynched::Yield();
    else
        TThreadSynched::Sleep(ms);
}

bool TAntTask::Start()
{
    return !ant_ || ant_->Start();
}

std::shared_ptr<TAnt> TAnt::Create(std::shared_ptr<TPassword> credentials)
{
    // The owner's handle stops the thread when its last copy goes; the thread
    // and the units hold the ant itself, so it lives as long as they need it.
    struct Owner {
        explicit Owner(std::shared_ptr<TAnt> a) : ant(std::move(a)) {}
        ~Owner() { ant->Close(); }
        const std::shared_ptr<TAnt> ant;
    };
    auto ant = std::make_shared<TAnt>(Key{}, std::move(credentials));
    ant->TThread::Start();
    auto owner = std::make_shared<Owner>(std::move(ant));
    return std::shared_ptr<TAnt>(owner, owner->ant.get());
}

TAnt::TAnt(Key, std::shared_ptr<TPassword> credentials)
    : TThreadSynched(true), credentials_(std::move(credentials))
{
}

TAnt::~TAnt()
{
    EndAndWait();
}

void TAnt::Close()
{
    Terminate();
    startEvent_.Set(true);
    Stop(kStopWaitMs);
    std::lock_guard<TThreadSynched> guard(*this);
    abort_ = true;
    current_.reset();
}

bool TAnt::SetTask(const std::shared_ptr<TAntTask>& task)
{
    LogFormat(5, u"ANT %X - Set Task %08X", ThreadID(), reinterpret_cast<uintptr_t>(task.get()));
    if (!task)
        return false;
    std::lock_guard<TThreadSynched> guard(*this);
    // A unit goes to one ant once, and only to an idle one.
    if (current_ || task->ant_)
        return false;
    current_ = task;
    task->ant_ = std::static_pointer_cast<TAnt>(shared_from_this());
    return true;
}

bool TAnt::Start()
{
    LogFormat(5, u"ANT %X - Start Task", ThreadID());
    return startEvent_.Set(true);
}

bool TAnt::Abort()
{
    LogFormat(5, u"ANT %X - Abort Task", ThreadID());
    std::lock_guard<TThreadSynched> guard(*this);
    if (current_)
        abort_ = true;
    return true;
}

bool TAnt::IsAborted()
{
    if (Terminated())
        return true;
    std::lock_guard<TThreadSynched> guard(*this);
    return abort_;
}

bool TAnt::WaitDone(int ms)
{
    return doneEvent_.WaitFor(ms);
}

void TAnt::Execute()
{
    LogWrite(5, QStringLiteral("ANT - started"));

    // The whole thread acts under the source's account. When that cannot be
    // had, every unit is refused: nothing runs under the program's own
    // account in the account's place.
    const TPasswordScope account(credentials_.get());
    const uint32_t refusal = account.Refusal();
    LogWrite(5, QStringLiteral("ANT - ready to work"));

    for (;;) {
        if (Terminated() || !startEvent_.Wait() || Terminated()) {
            LogWrite(5, QStringLiteral("ANT - terminated"));
            break;
        }
        std::shared_ptr<TAntTask> task;
        {
            std::lock_guard<TThreadSynched> guard(*this);
            abort_ = false;
            task = current_;
        }
        if (!task)
            continue; // a start without a unit signals nothing

        LogWrite(5, QStringLiteral("ANT - execute task"));
        try {
            if (refusal != 0)
                task->Refuse(refusal);
            else
                task->Run();
        } catch (const Exception& e) {
            // Units report their own failures; one that escapes must not end
            // the program.
            LogWrite(2, QStringLiteral("ANT - task failed: ") + e.Message());
        }
        LogWrite(5, QStringLiteral("ANT - task done"));

        {
            std::lock_guard<TThreadSynched> guard(*this);
            current_.reset();
        }
        task.reset();
        doneEvent_.Set(true);
    }
}
