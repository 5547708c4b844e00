#pragma once

#include <QString>

#include <cstddef>

// A file of this account's own, opened for appending, for the program's own
// records (the log). What stands at the name decides nothing about where the
// bytes go: a symbolic link is never followed, and a file that another
// account owns, that has other hard links or that is no regular file is
// refused. A new file gets mode 0600; one of ours that others could read is
// made private. Closed by the destructor.
class OwnAppendFile {
public:
    OwnAppendFile() = default;
    ~OwnAppendFile();
    OwnAppendFile(const OwnAppendFile&) = delete;
    OwnAppendFile& operator=(const OwnAppendFile&) = delete;

    // Opens (creating when missing) the file at path; with empty set, its old
    // content is dropped once it proved to be ours. False with the last error
    // set (ERROR_ACCESS_DENIED for a file that is not ours).
    bool Open(const QString& path, bool empty);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends every byte, retrying short writes; false on an error.
    bool Write(const void* data, size_t size);
    // False when the close reports an error (the data may not be on disk).
    bool Close();

private:
    int fd_ = -1;
};

// What failed of WriteFileWhole: the step and its errno; no step when
// nothing failed.
struct WholeWriteFailure {
    const char* step = nullptr; // "creating a temporary file", "flushing the folder", ...
    int err = 0;
    explicit operator bool() const { return step != nullptr; }
    // "<step>: (<Win32 code>) <errno text>"
    QString Text() const;
};

// What WriteFileWhole does with a file already at the name.
enum class ExistingFile { Replace, Keep };

// Puts size bytes at path whole and durably, so that a crash leaves the old
// file or the new one: a temporary file of its own beside the name (created
// O_EXCL with mode, never through a link; with exactMode its bits are set to
// mode whatever the umask), written, flushed and closed, then renamed over
// the name (Replace) or linked to it only where nothing stands there yet
// (Keep: EEXIST, and what stands there stays), and the folder flushed. The
// first failing step is reported; the temporary file never stays.
WholeWriteFailure WriteFileWhole(const QString& path, const char* data, size_t size, unsigned mode,
                                 bool exactMode, ExistingFile existing);
