// commit-protocol: the bare durable commit of new files, without the engine,
// to find out which shape of the commit stage the disk rewards. Each file:
// a temporary file created beside its target (O_EXCL, 0600), its data
// written, its mode and time set, flushed (fsync), renamed onto its name; its
// folder flushed after the last rename of its group. Variants:
//   folders   T threads, each taking whole folders
//   byfolder  T threads taking the files folder by folder (all threads in
//             one folder at a time)
//   capped    T threads taking files from many folders at once, at most K of
//             them renaming into one folder at a time
//   barrier   groups of G files: T threads write the group's temporary files
//             without a flush, one syncfs, T threads rename them, one syncfs
// Prints per run: microseconds per file, and system and user CPU per wall
// second; with --runs R, the medians of R runs, each into an empty target.
//
// usage: commit-protocol [options] FOLDER
//   --variant V      folders|byfolder|capped|barrier (default capped)
//   --files N        files (default 50000)
//   --size S         bytes per file (default 4096)
//   --folders F      folders the files are spread over (default 100)
//   --threads T      threads (default 8)
//   --cap K          capped: threads renaming into one folder at once (default 2)
//   --folder-batch B renames after which a folder is flushed anyway; 0: only
//                    after its last file (default 32 for byfolder, else 0)
//   --group G        barrier: files per group (default 1000)
//   --runs R         runs (default 1)
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string variant = "capped";
    std::string folder;
    long files = 50000;
    long size = 4096;
    long folders = 100;
    int threads = 8;
    int cap = 2;
    long folderBatch = -1;
    long group = 1000;
    int runs = 1;
};

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "commit-protocol: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr, "commit-protocol: %s (see the head of bench/CommitProtocol.cpp)\n", why);
    std::exit(2);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One run's target: F empty folders, made durable before the clock starts.
struct Target {
    std::string root;
    Fd rootFd;
    std::vector<Fd> folderFds;
    std::vector<long> first; // a folder's first file; first[F] == N
};

std::string FolderName(long f)
{
    char name[32];
    std::snprintf(name, sizeof name, "g%04ld", f);
    return name;
}

std::string FileName(long i, bool temp)
{
    char name[32];
    std::snprintf(name, sizeof name, temp ? ".k%06ld.tmp" : "k%06ld.dat", i);
    return name;
}

Target MakeTarget(const Options& o, int run)
{
    Target t;
    t.root = o.folder + "/run" + std::to_string(::getpid()) + "-" + std::to_string(run);
    if (::mkdir(t.root.c_str(), 0755) != 0)
        Fail("mkdir " + t.root);
    t.rootFd = Fd(::open(t.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (t.rootFd.get() < 0)
        Fail("open " + t.root);
    for (long f = 0; f < o.folders; ++f) {
        const std::string name = FolderName(f);
        if (::mkdirat(t.rootFd.get(), name.c_str(), 0755) != 0)
            Fail("mkdir " + name);
        Fd fd(::openat(t.rootFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            Fail("open " + name);
        t.folderFds.push_back(std::move(fd));
        t.first.push_back(f * o.files / o.folders);
    }
    t.first.push_back(o.files);
    ::sync();
    return t;
}

void RemoveTarget(const Options& o, Target& t)
{
    for (long f = 0; f < o.folders; ++f) {
        for (long i = t.first[size_t(f)]; i < t.first[size_t(f) + 1]; ++i) {
            ::unlinkat(t.folderFds[size_t(f)].get(), FileName(i, false).c_str(), 0);
            ::unlinkat(t.folderFds[size_t(f)].get(), FileName(i, true).c_str(), 0);
        }
        ::unlinkat(t.rootFd.get(), FolderName(f).c_str(), AT_REMOVEDIR);
    }
    t.folderFds.clear();
    t.rootFd = Fd();
    if (::rmdir(t.root.c_str()) != 0)
        Fail("rmdir " + t.root);
    ::sync(); // the next run starts with nothing left to write
}

class Protocol {
public:
    Protocol(const Options& o, Target& t) : o_(o), t_(t), data_(size_t(o.size))
    {
        std::mt19937 rng(1);
        for (char& c : data_)
            c = char(rng());
        const size_t folders = size_t(o.folders);
        renamed_ = std::vector<std::atomic<long>>(folders);
        for (auto& r : renamed_)
            r.store(0);
        batch_ = o.folderBatch >= 0 ? o.folderBatch : (o.variant == "byfolder" ? 32 : 0);
    }

    void Run()
    {
        if (o_.variant == "folders")
            OnThreads([this] { WholeFolders(); });
        else if (o_.variant == "byfolder")
            OnThreads([this] { FolderByFolder(); });
        else if (o_.variant == "capped") {
            next_ = std::vector<long>(t_.first.begin(), t_.first.end() - 1);
            active_ = std::vector<int>(size_t(o_.folders), 0);
            OnThreads([this] { Capped(); });
        } else if (o_.variant == "barrier")
            Barrier();
        else
            Usage("unknown variant");
    }

private:
    template <typename F>
    void OnThreads(F work)
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < o_.threads; ++i)
            threads.emplace_back(work);
        for (std::thread& t : threads)
            t.join();
    }

    long FolderOf(long i) const
    {
        return long(std::upper_bound(t_.first.begin(), t_.first.end(), i) - t_.first.begin()) - 1;
    }

    // Creates the temporary file, writes it, sets its mode and time, and
    // flushes it when asked.
    void WriteTemp(long f, long i, bool flush)
    {
        const int dir = t_.folderFds[size_t(f)].get();
        const std::string temp = FileName(i, true);
        Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            Fail("create " + temp);
        for (size_t done = 0; done < data_.size();) {
            const ssize_t n = ::write(fd.get(), data_.data() + done, data_.size() - done);
            if (n < 0)
                Fail("write " + temp);
            done += size_t(n);
        }
        if (::fchmod(fd.get(), 0644) != 0)
            Fail("fchmod " + temp);
        const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        if (::futimens(fd.get(), times) != 0)
            Fail("futimens " + temp);
        if (flush && ::fsync(fd.get()) != 0)
            Fail("fsync " + temp);
    }

    void Rename(long f, long i)
    {
        const int dir = t_.folderFds[size_t(f)].get();
        if (::renameat2(dir, FileName(i, true).c_str(), dir, FileName(i, false).c_str(), RENAME_NOREPLACE) != 0)
            Fail("rename " + FileName(i, true));
    }

    void SyncFolder(long f)
    {
        if (::fsync(t_.folderFds[size_t(f)].get()) != 0)
            Fail("fsync folder " + FolderName(f));
    }

    // Counts a rename; the one that completes a batch or the folder flushes
    // it, after every rename it covers.
    void Renamed(long f)
    {
        const long n = renamed_[size_t(f)].fetch_add(1) + 1;
        const long count = t_.first[size_t(f) + 1] - t_.first[size_t(f)];
        if (n == count || (batch_ > 0 && n % batch_ == 0))
            SyncFolder(f);
    }

    void Commit(long f, long i)
    {
        WriteTemp(f, i, true);
        Rename(f, i);
        Renamed(f);
    }

    void WholeFolders()
    {
        for (long f; (f = nextFolder_.fetch_add(1)) < o_.folders;)
            for (long i = t_.first[size_t(f)]; i < t_.first[size_t(f) + 1]; ++i)
                Commit(f, i);
    }

    void FolderByFolder()
    {
        for (long i; (i = nextFile_.fetch_add(1)) < o_.files;)
            Commit(FolderOf(i), i);
    }

    // The oldest folder with files left and fewer than K threads in it; the
    // folders are opened in order, so few are open at once.
    void Capped()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            long f = firstOpen_;
            for (; f < o_.folders; ++f)
                if (next_[size_t(f)] < t_.first[size_t(f) + 1] && active_[size_t(f)] < o_.cap)
                    break;
            if (f == o_.folders) {
                if (firstOpen_ == o_.folders)
                    return;
                free_.wait(guard);
                continue;
            }
            const long i = next_[size_t(f)]++;
            ++active_[size_t(f)];
            while (firstOpen_ < o_.folders && next_[size_t(firstOpen_)] == t_.first[size_t(firstOpen_) + 1])
                ++firstOpen_;
            guard.unlock();
            WriteTemp(f, i, true);
            Rename(f, i);
            guard.lock();
            --active_[size_t(f)];
            free_.notify_one();
            guard.unlock();
            Renamed(f); // the flush of the folder holds no slot of it
            guard.lock();
            if (firstOpen_ == o_.folders)
                free_.notify_all();
        }
    }

    void Barrier()
    {
        const Fd& root = t_.rootFd;
        for (long from = 0; from < o_.files; from += o_.group) {
            const long to = std::min(o_.files, from + o_.group);
            std::atomic<long> next{from};
            OnThreads([&] {
                for (long i; (i = next.fetch_add(1)) < to;)
                    WriteTemp(FolderOf(i), i, false);
            });
            if (::syncfs(root.get()) != 0)
                Fail("syncfs");
            next = from;
            OnThreads([&] {
                for (long i; (i = next.fetch_add(1)) < to;)
                    Rename(FolderOf(i), i);
            });
            if (::syncfs(root.get()) != 0)
                Fail("syncfs");
        }
    }

    const Options& o_;
    Target& t_;
    std::vector<char> data_;
    std::vector<std::atomic<long>> renamed_;
    long batch_ = 0;
    std::atomic<long> nextFolder_{0};
    std::atomic<long> nextFile_{0};
    std::mutex lock_;
    std::condition_variable free_;
    std::vector<long> next_;
    std::vector<int> active_;
    long firstOpen_ = 0;
};

double Seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

struct Figures {
    double usPerFile;
    double sysPerWall;
    double userPerWall;
};

Figures RunOnce(const Options& o, int run)
{
    Target target = MakeTarget(o, run);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    Protocol(o, target).Run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    RemoveTarget(o, target);
    return {wall * 1e6 / double(o.files), (Seconds(after.ru_stime) - Seconds(before.ru_stime)) / wall,
            (Seconds(after.ru_utime) - Seconds(before.ru_utime)) / wall};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto number = [&]() -> long {
            if (i + 1 >= argc)
                Usage((a + " needs a value").c_str());
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0)
                Usage((a + " needs a number").c_str());
            return v;
        };
        if (a == "--variant") {
            if (i + 1 >= argc)
                Usage("--variant needs a value");
            o.variant = argv[++i];
        } else if (a == "--files")
            o.files = number();
        else if (a == "--size")
            o.size = number();
        else if (a == "--folders")
            o.folders = number();
        else if (a == "--threads")
            o.threads = int(number());
        else if (a == "--cap")
            o.cap = int(number());
        else if (a == "--folder-batch")
            o.folderBatch = number();
        else if (a == "--group")
            o.group = number();
        else if (a == "--runs")
            o.runs = int(number());
        else if (a.rfind("--", 0) == 0)
            Usage(("unknown option " + a).c_str());
        else
            o.folder = a;
    }
    if (o.folder.empty())
        Usage("give a folder on the disk to measure");
    if (o.files < 1 || o.folders < 1 || o.folders > o.files || o.threads < 1 || o.cap < 1 || o.group < 1 ||
        o.runs < 1)
        Usage("files, folders (at most the files), threads, cap, group and runs are at least 1");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    std::vector<double> us, sys, user;
    for (int r = 0; r < o.runs; ++r) {
        const Figures f = RunOnce(o, r);
        us.push_back(f.usPerFile);
        sys.push_back(f.sysPerWall);
        user.push_back(f.userPerWall);
    }
    std::printf("variant=%s files=%ld size=%ld folders=%ld threads=%d cap=%d folder_batch=%ld group=%ld runs=%d "
                "us_per_file=%.1f sys_per_wall=%.2f user_per_wall=%.2f\n",
                o.variant.c_str(), o.files, o.size, o.folders, o.threads, o.cap,
                o.folderBatch >= 0 ? o.folderBatch : (o.variant == "byfolder" ? 32L : 0L), o.group, o.runs,
                Median(us), Median(sys), Median(user));
    return 0;
}
