#pragma once

// The errors of one analysis or task, oldest first, for the report shown when
// the work has ended. The list takes no lock of its own: a task adds under
// its thread's lock, the analysis adds while its window waits, the report
// empties it after the worker has ended. Count may be read at any time.

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>

class Source;
class StructLink;

struct ERRORITEM {
    // The source the error concerns, or null. Not owned: the source list
    // outlives every analysis and task that fills an error list.
    Source* source = nullptr;
    QString path;    // relative to the source folder; may be empty
    QString message;
};

class ErrorList {
public:
    ErrorList() = default;
    ErrorList(const ErrorList&) = delete;
    ErrorList& operator=(const ErrorList&) = delete;

    void Add(Source* source, const QString& path, const QString& message);
    // Add of the link's source and its item's path; a null link gives a null
    // source and an empty path.
    void AddLink(const StructLink* link, const QString& message);
    // Moves the oldest entry into out; false (out unchanged) when empty.
    bool PopFront(ERRORITEM& out);
    int32_t Count() const { return count_.load(std::memory_order_relaxed); }

private:
    std::deque<ERRORITEM> items_;
    // Mirrors items_.size() so that a window's timer may read it while a
    // worker adds.
    std::atomic<int32_t> count_{0};
};
