#include "foundation/Log.h"

#include "foundation/TSysEvent.h"
#include "foundation/Tarraydata.h"
#include "platform/Folders.h"
#include "platform/OsError.h"
#include "platform/OwnFile.h"
#include "platform/Thread.h"

#include <QDate>
#include <QTime>
#include <QtEndian>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

TLog* AppLog = nullptr;

namespace {

constexpr int kLineWidth = 72;         // printable units per line, prefix not counted
constexpr int kMaxMessageUnits = 4096; // units of a message that are written
constexpr int kAppendsPerWake = 8;     // a long message wakes the writer after every ninth line
constexpr int kStopWaitMs = 1000;
// Units one buffer may hold while the writer does not empty it (a hung or
// missing desktop): beyond it, lines are dropped and counted.
constexpr int32_t kMaxHeldUnits = 1 << 20;

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// One text line: the prefix ("   " or "  >"), every unit of text[start, end)
// that is 0x20 or above, a line feed. Returns the length.
using LineBuffer = std::array<char16_t, 3 + kLineWidth + 1>;

int FormatLogLine(LineBuffer& out, const char16_t* text, int start, bool continuation, int end)
{
    out[0] = u' ';
    out[1] = u' ';
    out[2] = continuation ? u'>' : u' ';
    int n = 3;
    // The walk that cuts lines keeps every range within the width; the bound
    // only guards the buffer.
    for (int i = start; i < end && n < 3 + kLineWidth; ++i) {
        if (text[i] >= 0x20)
            out[n++] = text[i];
    }
    out[n++] = u'\n';
    return n;
}

void PutDigits(char16_t*& p, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    p += width;
}

// "%u"
void PutDecimal(char16_t*& p, unsigned value)
{
    int width = 1;
    for (unsigned v = value; v >= 10; v /= 10)
        ++width;
    PutDigits(p, value, width);
}

// "%8X"
void PutHex8(char16_t*& p, uint32_t value)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    char16_t digits[8];
    int n = 0;
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value);
    for (int i = n; i < 8; ++i)
        *p++ = u' ';
    while (n)
        *p++ = digits[--n];
}

// The folder part of the log file's name: "<desktop>/tessavine_". Without a
// desktop the settings folder takes its place; empty when neither exists.
QString LogFileBase()
{
    QString folder = DesktopFolder();
    if (folder.isEmpty())
        folder = ConfigFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/tessavine_");
}

QString LogFileName(const QString& base, const QDate& date)
{
    return base + QString::asprintf("%02d%02d.log", date.month(), date.day());
}

} // namespace

// The writer thread: text lines go into the buffer at current_; the writer
// swaps buffers and appends the full one to the day's file, outside every
// lock. Lock order: the log's lock, then this stream's lock. A plain platform
// thread: the thread classes that log sit above the log.
class TLog_Stream : public TThread {
public:
    TLog_Stream() : TThread(true) {}
    ~TLog_Stream() override { EndAndWait(); }

    void Append(const char16_t* units, int n);
    void Flush();
    // Terminates, wakes the writer for its last pass and waits up to ms.
    bool End(int ms);
    void Sync();
    uint64_t DroppedLines() const { return dropped_.load(std::memory_order_relaxed); }

protected:
    void Execute() override;

private:
    void WriteBatch(TArray& batch, QDate& lastDate, QString& fileName, const QString& base);
    void Dropped(uint64_t lines) { dropped_.fetch_add(lines, std::memory_order_relaxed); }
    void PassDone(uint64_t request);

    TSysEvent wake_{false, false};
    TSysCriticalSection lock_;
    // Guarded by lock_:
    int current_ = 0;
    int appends_ = 0;
    std::array<TArray, 2> buffers_{TArray(2, 1024), TArray(2, 1024)};
    uint64_t syncRequests_ = 0;

    std::atomic<uint64_t> dropped_{0};
    // The last Sync request whose text has been written; guarded by syncLock_.
    std::mutex syncLock_;
    std::condition_variable syncDone_;
    uint64_t syncPassed_ = 0;
};

void TLog_Stream::Append(const char16_t* units, int n)
{
    bool wake = false;
    lock_.Enter();
    TArray& buffer = buffers_[current_];
    void* const to = buffer.Count() + n <= kMaxHeldUnits ? buffer.Add(n) : nullptr;
    if (to)
        std::memcpy(to, units, size_t(n) * sizeof(char16_t));
    else
        Dropped(1);
    wake = ++appends_ > kAppendsPerWake;
    lock_.Leave();
    if (wake)
        Flush();
}

void TLog_Stream::Flush()
{
    lock_.Enter();
    const bool held = buffers_[current_].Count() > 0;
    appends_ = 0;
    lock_.Leave();
    if (held)
        wake_.Set(true);
}

bool TLog_Stream::End(int ms)
{
    Terminate();
    wake_.Set(true);
    return WaitForEnd(ms);
}

void TLog_Stream::Sync()
{
    lock_.Enter();
    const uint64_t request = ++syncRequests_;
    lock_.Leave();
    wake_.Set(true);
    std::unique_lock<std::mutex> guard(syncLock_);
    syncDone_.wait(guard, [&] { return syncPassed_ >= request; });
}

void TLog_Stream::PassDone(uint64_t request)
{
    {
        std::lock_guard<std::mutex> guard(syncLock_);
        syncPassed_ = request;
    }
    syncDone_.notify_all();
}

void TLog_Stream::Execute()
{
    const QString base = LogFileBase();
    if (!SetPriority(tpHigher))
        LogError(u"setpriority", GetLastError());

    QDate lastDate;
    QString fileName;
    bool terminated = false;
    while (!terminated && wake_.Wait()) {
        // Pick the filled buffer; writers go on with the other one.
        TArray* batch = nullptr;
        lock_.Enter();
        terminated = Terminated();
        const uint64_t request = syncRequests_;
        if (buffers_[current_].Count() > 0) {
            batch = &buffers_[current_];
            current_ ^= 1;
        }
        lock_.Leave();
        if (batch)
            WriteBatch(*batch, lastDate, fileName, base);
        PassDone(request);
    }
    PassDone(std::numeric_limits<uint64_t>::max());
}

void TLog_Stream::WriteBatch(TArray& batch, QDate& lastDate, QString& fileName, const QString& base)
{
    const QDate today = QDate::currentDate();
    const bool dateChanged = today != lastDate;
    if (dateChanged || fileName.isEmpty())
        fileName = base.isEmpty() ? QString() : LogFileName(base, today);

    const qsizetype units = batch.Count();
    char16_t* const text = static_cast<char16_t*>(batch.Item(0));
    uint64_t lines = 0;
    for (qsizetype i = 0; i < units; ++i)
        lines += text[i] == u'\n';

    // The first batch of a date starts the day's file afresh. Only a file of
    // our own is written: a link or another account's file at the name is
    // refused, and the batch is dropped.
    bool written = false;
    OwnAppendFile file;
    if (!fileName.isEmpty() && file.Open(fileName, dateChanged)) {
        bool ok = true;
        if (dateChanged) {
            lastDate = today;
            ok = file.Write("\xFF\xFE", 2);
        }
        qToLittleEndian<quint16>(text, units, text);
        ok = ok && file.Write(text, size_t(units) * sizeof(char16_t));
        written = file.Close() && ok;
    }
    // Write errors are not reported; the lost lines are counted.
    if (!written)
        Dropped(lines);
    batch.Clear();
}

TLog::TLog() : creatorThread_(GetCurrentThreadId()), stream_(std::make_shared<TLog_Stream>())
{
    stream_->Start();
}

TLog::~TLog()
{
    // A writer that does not end in time (a call stuck in the kernel) keeps
    // its stream alive by itself and frees it when it ends.
    stream_->End(kStopWaitMs);
    stream_.reset();
}

void TLog::SetLevel(int level)
{
    if (level < 0)
        return;
    level_.store(level > 6 ? 6 : level, std::memory_order_relaxed);
}

void TLog::WriteText(int level, const char16_t* text)
{
    if (!IsEnabled(level) || !text || !text[0])
        return;
    std::lock_guard<TSysCriticalSection> guard(lock_);

    const QTime now = QTime::currentTime();
    const uint16_t hour = uint16_t(now.hour()), minute = uint16_t(now.minute());
    const uint16_t second = uint16_t(now.second()), millisecond = uint16_t(now.msec());
    const uint32_t thread = GetCurrentThreadId();

    if (millisecond != lastMillisecond_ || thread != lastThread_ || level != lastLevel_ || second != lastSecond_ ||
        minute != lastMinute_ || hour != lastHour_) {
        lastLevel_ = level;
        lastThread_ = thread;
        // "%u %s  %s\n": level, time text, thread text.
        std::array<char16_t, 40> header;
        char16_t* p = header.data();
        PutDecimal(p, unsigned(level));
        *p++ = u' ';
        if (hour == lastHour_ && minute == lastMinute_ && second == lastSecond_ && millisecond == lastMillisecond_) {
            for (int i = 0; i < 12; ++i)
                *p++ = u' ';
        } else {
            PutDigits(p, hour, 2);
            *p++ = u':';
            PutDigits(p, minute, 2);
            *p++ = u':';
            PutDigits(p, second, 2);
            *p++ = u'.';
            PutDigits(p, millisecond, 3);
            lastHour_ = hour;
            lastMinute_ = minute;
            lastSecond_ = second;
            lastMillisecond_ = millisecond;
        }
        *p++ = u' ';
        *p++ = u' ';
        if (thread != creatorThread_)
            PutHex8(p, thread);
        *p++ = u'\n';
        stream_->Append(header.data(), int(p - header.data()));
    }

    // Cut into lines: at a line feed, and when the printable units counted
    // reach the width (the unit there begins the next line, uncounted). A cut
    // never falls inside a surrogate pair: the pair moves to the next line.
    LineBuffer line;
    int start = 0, counted = 0;
    bool continuation = false;
    int j = 0;
    for (; j < kMaxMessageUnits && text[j]; ++j) {
        const char16_t u = text[j];
        if (j == kMaxMessageUnits - 1 && IsHighSurrogate(u) && IsLowSurrogate(text[j + 1]))
            break; // the cap would split the pair: it goes as a whole
        if (u >= 0x20)
            ++counted;
        if (u == u'\n') {
            stream_->Append(line.data(), FormatLogLine(line, text, start, continuation, j));
            continuation = false;
            start = j;
            counted = 0;
        } else if (counted == kLineWidth) {
            int cut = j;
            counted = 0;
            if (IsLowSurrogate(u) && j - 1 > start && IsHighSurrogate(text[j - 1])) {
                cut = j - 1;
                counted = 1; // the pair's extra unit keeps the next line within the width
            }
            stream_->Append(line.data(), FormatLogLine(line, text, start, continuation, cut));
            continuation = true;
            start = cut;
        }
    }
    if (start < j)
        stream_->Append(line.data(), FormatLogLine(line, text, start, continuation, j));
    stream_->Flush();
}

void TLog::Write(int level, const QString& text)
{
    if (IsEnabled(level))
        WriteText(level, reinterpret_cast<const char16_t*>(text.utf16()));
}

void TLog::WriteError(const char16_t* name, uint32_t code)
{
    if (!name || code == 0 || !IsEnabled(2))
        return;
    Write(2, Format(u"ERROR: %s() failed.\n  + code: ", name) + FormatOsError(code));
}

void TLog::WriteLastError(const char16_t* name)
{
    WriteError(name, GetLastError());
}

uint64_t TLog::DroppedLines() const
{
    return stream_->DroppedLines();
}

QString TLog::FileName() const
{
    const QString base = LogFileBase();
    return base.isEmpty() ? QString() : LogFileName(base, QDate::currentDate());
}

void TLog::Sync()
{
    stream_->Sync();
}

QString FormatOsError(uint32_t code)
{
    QString text = Win32ErrorText(code);
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return Format(u"(%u) \"%s\"", code, text);
}
