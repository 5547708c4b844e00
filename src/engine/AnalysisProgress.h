#pragma once

// The analysis: every source that needs it is walked into the merged tree,
// then the whole tree is evaluated (newest copy, statuses, counters). It runs
// in one worker thread, TThreadAnalyzer, while its caller waits; the caller
// hands it the tree and the version-file patterns, and shares with it the
// progress record and the error list. The caller has stopped the change
// watchers before (Project::PrepareAnalysis): the thread writes the sources'
// state bits, which nothing else may write while it runs. With more enabled
// sources than the tree can hold it analyses nothing and says so there.

#include "filesystem/Filematch.h"
#include "filesystem/Treescan.h"
#include "foundation/TBinIdx.h"
#include "foundation/TThreadSynched.h"

#include "model/Sources.h"
#include "model/Structure.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

class ErrorList;

// The progress of an analysis, written under the analysis thread's lock.
struct ANALYSISPROGRESS {
    int32_t items = 0;    // entries handed to the scanners in this run, over all sources
    int32_t entries = 0;  // entries handed to the scanner of the current source
    int32_t expected = 0; // estimate of the current source's entries
    int32_t done = 0;     // progress units done
    int32_t total = 0;    // progress units planned

    // Progress units: a source to analyse is worth 1 for its reachability
    // test and kScanUnits for its scan; every other logged-on source 1 (its
    // attach).
    static constexpr int32_t kScanUnits = 20;
};

class TThreadAnalyzer : public TThreadSynched {
public:
    // Created suspended; the caller starts it (through its shared_ptr) and
    // may terminate it. versionMasks is copied.
    TThreadAnalyzer(std::shared_ptr<ANALYSISPROGRESS> progress, std::shared_ptr<ErrorList> errors, StructTree& tree,
                    const FileMatch* versionMasks);
    ~TThreadAnalyzer() override;

    // A copy of the record, taken under the thread's lock.
    ANALYSISPROGRESS Progress();
    const std::shared_ptr<ErrorList>& Errors() const { return errors_; }

protected:
    void Execute() override;

private:
    friend class AnalyzerScan;

    // What the scan of one source in this run could see.
    struct ScanResult {
        Source* source;
        SourceScan scan;
    };

    // The passes of Execute, in their order; the evaluation is the tree's.
    // Logs on every enabled source and plans the progress; the number of
    // sources to analyse.
    int32_t LogOnPass();
    // The reachability test of every source to analyse.
    void VerifyPass();
    // Walks every source to analyse into the tree. Sources that overlap (a
    // folder met twice: SourceRoots) are detached again and have no result.
    std::vector<ScanResult> ScanPass();
    // Takes the sources out of this analysis, each with its message.
    void LeaveOut(const std::vector<Source*>& overlapping, std::vector<ScanResult>& scans);
    // Missing copies and ghost marks of every source, by what its scan saw.
    void AttachPass(const std::vector<ScanResult>& scans);

    template <typename F>
    void Update(F&& change)
    {
        Lock();
        change(*progress_);
        Unlock();
    }

    const std::shared_ptr<ANALYSISPROGRESS> progress_;
    const std::shared_ptr<ErrorList> errors_;
    StructTree& tree_;
    const std::optional<FileMatch> versionMasks_;
};

// Walks one source into the merged tree: one item and one copy per entry that
// the source's masks accept.
class AnalyzerScan : public TreeScan {
public:
    AnalyzerScan(Source& source, TThreadAnalyzer& thread);
    ~AnalyzerScan() override;

    void SetVersionMasks(const FileMatch* masks) { versionMasks_ = masks; }
    // The folders this analysis met: a folder met again there (a root, a
    // mount point) is neither entered nor taken.
    void SetRoots(SourceRoots* roots) { roots_ = roots; }
    // What the walk met, for the source's LastWalk; roots: those of the
    // other sources it was compared with.
    Source::Walked TakeWalked(std::vector<FolderId> roots);
    // A folder was passed over as met before: this source overlaps.
    bool MetAgain() const { return metAgain_; }
    // The thread has not been terminated.
    bool IsRunning() const;
    // The walk ended (not terminated) and the source folder itself was listed.
    bool Complete() const { return IsRunning() && !rootFailed_; }
    bool RootBlocked() const { return rootBlocked_; }
    // No file of the source was taken into the tree.
    bool NoFile() const { return !fileFound_; }
    std::unordered_set<const Structure*> TakeBlocked() { return std::move(blocked_); }
    NonItemNames TakeNonItems() { return std::move(nonItems_); }

protected:
    void OnEnter(const QString& path) override;
    int OnLeave(int r) override;
    void OnError(const QString& path, uint32_t code) override;
    int OnItem(const TSearchRec& rec, int depth) override;
    void OnNonItem(const TSearchRec& rec, int depth) override;

private:
    // One open folder of the walk.
    struct tag_AnalyzerScan_DATA {
        bool inherited;       // an enclosing folder was accepted by a non-empty folder include list
        Structure* folder;    // null for the source folder itself
        TBinIdxCursor cursor; // the folder's slot in the tree's index
        bool belowMount;      // it or a folder above it, below the source folder, is a mount point
    };

    // Below this folder the source's contents are not fully known.
    void Block(Structure* folder);
    void Report(const QString& fullPath, const QString& message);
    // The entry called name and the source's copy of item have names that
    // differ only in case: nothing is done for the item on any source.
    void ReportCaseTwins(Structure& item, const QString& name);
    // The path relative to the source folder, as this source names it.
    QString RelativePath(const QString& fullPath) const;

    const bool preCount_;
    Source& source_;
    StructTree& tree_;
    std::vector<tag_AnalyzerScan_DATA> stack_; // reserved for the deepest walk: no allocation per folder
    TThreadAnalyzer& thread_;
    const FileMatch* versionMasks_ = nullptr;
    SourceRoots* roots_ = nullptr;
    Source::Walked walked_;
    bool metAgain_ = false;
    QString keyName_; // the entry's name lower-cased, reused for every entry
    bool rootFailed_ = false;
    bool rootBlocked_ = false;
    bool fileFound_ = false;
    std::unordered_set<const Structure*> blocked_;
    NonItemNames nonItems_;
};
