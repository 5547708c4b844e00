#pragma once

// The rules of one copy of a file, shared by the pipeline's reader and
// writers (each on its source's ant) and by the small-file copy (one thread
// copying the whole file): how the newest copy is opened and found unchanged,
// how a target's file is made, finished and handed to its commit pool, and
// what a failed target's record becomes. None of them reads the tree: what
// they need of it is taken on the task thread.

#include "engine/CommitPool.h"
#include "engine/Sritems.h"
#include "platform/PosixFile.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class RootFolder;
class StructLink;
class TOwnWrites;
class TargetFile;

// Logs a copy's error as the reader sends it on.
void LogCopyError(const QString& readerPath, const QString& text);

// Opens the newest copy at path beneath root (never through a link) and
// checks it is the file the analysis recorded; a failure sets step and
// message (Step::Open). The handle may be open after a failure: the caller
// closes it.
FileHandle OpenNewest(const QString& path, const RootFolder* root, const AnalysedCopy& recorded, FileStatus& status,
                      QString& step, QString& message);
// After total bytes were read: the source is still the file the analysis
// recorded, else step and message are set (Step::Read).
void CheckReadWhole(FileHandle handle, uint64_t total, const AnalysedCopy& recorded, QString& step,
                    QString& message);
// The two copies' sources act under one account (or both under the
// program's own): one thread may act for both.
bool SameAccount(const StructLink& a, const StructLink& b);
// Permission bits of the folders on path below the source's folder
// (sourceFolder, ending with the separator), innermost first: a folder's own
// first, a file's folder first. Remembered per thread for the last folder.
std::vector<uint32_t> FolderModesOf(const QString& sourceFolder, const std::shared_ptr<RootFolder>& root,
                                    const QString& path, bool isFolder);

// The route of a target's old content (see TargetRoute).
TargetRoute RouteOf(const StructLink& target, bool noUpdate);
// The file a copy writes for a target: an existing target is replaced in
// one rename and, unless noUpdate, only while it is still what the analysis
// recorded; a file whose time its file system did not keep as set (within
// the newest rule's tolerance) is given up before it takes the name. Its
// names carry the token of the pool's run. journal: the target source's own
// writes, told when the copy has its name; null for an export, which writes
// outside every source (and is checked against no analysis).
std::unique_ptr<TargetFile> NewTargetFile(const QString& path, std::shared_ptr<RootFolder> root,
                                          const CommitPool* pool, const AnalysedCopy& target,
                                          std::shared_ptr<TOwnWrites> journal);
// Makes the file before its data, under the target's account: missing
// folders with folderModes, the target emptied as route says. Throws
// (Step::Create).
void CreateTargetFile(TargetFile& file, const std::shared_ptr<RootFolder>& root, CommitPool* pool,
                      const std::vector<uint32_t>& folderModes, const TargetRoute& route);
// Folders the file changed besides its own rename go to the pool.
void TouchFolders(const TargetFile& file, const std::shared_ptr<RootFolder>& root, CommitPool* pool);
// After the data: a hole at the end up to size, the source's mode and time,
// then to the pool (its job) or, without one, settled here (null). Throws:
// the step is FinishStepText(file.Closed()).
std::shared_ptr<CommitPool::Job> FinishTargetFile(TargetFile& file, CommitPool* pool, bool holes, uint64_t size,
                                                  uint32_t mode, FILETIME time);
const QString& FinishStepText(bool closed);
// Gives the copy up (TargetFile::Discard); a temporary file that could not
// be removed is said in message, the copy's failure, with the reason.
void DiscardTargetFile(TargetFile& file, QString& message);
// A target whose copy failed after its old content was emptied is the
// empty file left there (StructLink::SetEmptied): present and outdated,
// never missing, so that no ghost is taken from it.
void RecordFailedTarget(StructLink& target, const TargetFile* file, bool noUpdate);
