// The program's own files written whole (settings and project through the
// ini file, the user's key), seen from outside: under strace each file is
// flushed before its name moves and its folder after; a folder whose flush
// fails makes the write fail; a key file another program creates while ours
// is written is the one kept.
#include "TracedChild.h"

#include "platform/Crypto.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/OsError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The child of these tests: "<what>|<file>|<result file>".
constexpr char kChildVariable[] = "TESSAVINE_WHOLE_WRITE_CHILD";

// What a child writes: a key of the settings, a project's held writes, the
// user's key file, the user's key file while another program creates it.
enum class What { Key, HeldWrites, UserKey, RacedKey };

const char* Name(What what)
{
    switch (what) {
    case What::Key:
        return "key";
    case What::HeldWrites:
        return "held";
    case What::UserKey:
        return "userkey";
    case What::RacedKey:
        return "racedkey";
    }
    return "";
}

bool IsKey(What what)
{
    return what == What::UserKey || what == What::RacedKey;
}

// The key the other program writes, and where.
const QByteArray kOthersKey(32, 'K');
char othersKeyPath[4096];

// On a signal, the other program's key file appears at its name, whole,
// as that program's link would put it there.
void CreateOthersKey(int)
{
    const int saved = errno;
    const int fd = ::open(othersKeyPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, kOthersKey.constData(), size_t(kOthersKey.size())) != kOthersKey.size() ||
        ::close(fd) != 0)
        ::_exit(3);
    errno = saved;
}

// Writes as the child was told; the result file says "saved" or why not.
void RunChild()
{
    const QStringList parts = qEnvironmentVariable(kChildVariable).split(u'|');
    ASSERT_EQ(parts.size(), 3);
    const QString& what = parts[0];
    const QString& file = parts[1];
    QString result = "saved";
    try {
        if (what == Name(What::Key)) {
            TIniFile ini(file, 0600, "settings file");
            ini.WriteString("Generic", "ShowHelp", "nevermore!");
        } else if (what == Name(What::HeldWrites)) {
            TIniFile ini(file);
            ini.BeginUpdate();
            ini.WriteString("Source0", "Path", "/x/a");
            ini.WriteString("Source1", "Path", "/x/b");
            ini.UpdateFile();
        } else {
            if (what == Name(What::RacedKey)) {
                const QByteArray path = QFile::encodeName(file);
                ASSERT_LT(size_t(path.size()), sizeof othersKeyPath);
                qstrcpy(othersKeyPath, path.constData());
                struct sigaction action = {};
                action.sa_handler = CreateOthersKey;
                action.sa_flags = SA_RESTART;
                sigemptyset(&action.sa_mask);
                ASSERT_EQ(::sigaction(SIGUSR1, &action, nullptr), 0);
            }
            DataProtectionKey key(file);
            const uint8_t clear[] = {1, 2, 3};
            QByteArray blob;
            SecureBytes opened;
            if (!key.Protect(clear, sizeof clear, nullptr, 0, blob)) {
                result = QString("failed: %1").arg(GetLastError());
            } else if (!DataProtectionKey(file).Unprotect(reinterpret_cast<const uint8_t*>(blob.constData()),
                                                          size_t(blob.size()), nullptr, 0, opened) ||
                       opened.size() != sizeof clear) {
                result = "protected with another key than the file's";
            }
        }
    } catch (const Exception& e) {
        result = "failed: " + e.Message();
    }
    QFile out(parts[2]);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(result.toUtf8());
}

class WholeWriteTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    // The folder the files go in, as strace names it.
    QString folder_ = QFileInfo(dir_.path()).canonicalFilePath();

    QString FileOf(What what) const
    {
        return IsKey(what) ? folder_ + "/Tessavine/user.key" : folder_ + "/tessavine.ini";
    }
    static QString FolderOf(const QString& file) { return QFileInfo(file).absolutePath(); }

    // The child only writes as it was told; without strace nothing can be seen.
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet(kChildVariable)) {
            RunChild();
            GTEST_SKIP() << "the child's part is done";
        }
        if (QStandardPaths::findExecutable("strace").isEmpty())
            GTEST_SKIP() << "strace is not installed";
    }

    // Runs this test again in a child under strace (its args go before the
    // program); returns what the child's write said.
    QString RunTraced(const QStringList& straceArgs, What what)
    {
        const QString file = FileOf(what);
        if (IsKey(what)) {
            EXPECT_TRUE(QDir().mkpath(FolderOf(file)));
            EXPECT_TRUE(QFile::setPermissions(FolderOf(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QString result = folder_ + "/result.txt";
        QFile::remove(result);
        EXPECT_TRUE(RunThisTestTraced(straceArgs, kChildVariable, QString("%1|%2|%3").arg(Name(what), file, result)));
        QFile out(result);
        return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()) : QString("no result");
    }
};

constexpr What kAll[] = {What::Key, What::HeldWrites, What::UserKey};

TEST_F(WholeWriteTest, AFileIsFlushedBeforeItsNameMovesAndItsFolderAfter)
{
    for (const What what : kAll) {
        SCOPED_TRACE(Name(what));
        const QString file = FileOf(what);
        const QString folder = FolderOf(file);
        const QString trace = folder_ + "/trace.txt";
        ASSERT_EQ(RunTraced({"-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat", "-o", trace},
                            what),
                  "saved");
        EXPECT_TRUE(QFileInfo(file).isFile());

        // The calls on this folder's names and descriptors, in order.
        QFile in(trace);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        static const QRegularExpression call(R"(^\d+ +(\w+)\((.*)\) += (-?\d+))");
        static const QRegularExpression flushed(R"(^\d+<(.*)>$)");
        int fileFlush = -1, moved = -1, folderFlush = -1;
        int line = 0;
        while (!in.atEnd()) {
            const QRegularExpressionMatch m = call.match(QString::fromUtf8(in.readLine()).trimmed());
            ++line;
            if (!m.hasMatch() || m.captured(3) != "0")
                continue;
            const QString name = m.captured(1), args = m.captured(2);
            const QString target = flushed.match(args).captured(1);
            if (name.contains("sync") && target.startsWith(folder + "/") && fileFlush < 0)
                fileFlush = line;
            else if (!name.contains("sync") && args.contains(QFileInfo(file).fileName()) && moved < 0)
                moved = line;
            else if (name.contains("sync") && target == folder && moved >= 0)
                folderFlush = line;
        }
        EXPECT_GT(fileFlush, 0) << "the temporary file is not flushed";
        EXPECT_GT(moved, fileFlush) << "the name moves before the data are on disk";
        EXPECT_GT(folderFlush, moved) << "the folder is not flushed after the name moved";
        QFile::remove(file);
    }
}

TEST_F(WholeWriteTest, AWriteWhoseFolderCannotBeFlushedFails)
{
    for (const What what : kAll) {
        SCOPED_TRACE(Name(what));
        const QString file = FileOf(what);
        // Only the flushes of the folder itself fail.
        const QString result = RunTraced({"-o", "/dev/null", "-P", FolderOf(file), "-e", "trace=fsync,fdatasync",
                                          "-e", "inject=fsync,fdatasync:error=EIO"},
                                         what);
        EXPECT_TRUE(result.startsWith("failed: ")) << result.toStdString();
        if (what == What::UserKey)
            EXPECT_EQ(result.toStdString(), "failed: 1117");
        else
            EXPECT_TRUE(result.contains("flushing the folder: (1117) ")) << result.toStdString();
        QFile::remove(file);
    }
}

// Two programs start at once on a new account: the other one's key file
// appears after this one found none and before it puts its own in place
// (its signal comes once the key's folder is made). The other key is kept,
// and this program protects with it.
TEST_F(WholeWriteTest, AKeyFileAnotherProgramCreatesMeanwhileIsKeptAndUsed)
{
    const QString file = FileOf(What::RacedKey);
    const QString result = RunTraced({"-o", "/dev/null", "-P", FolderOf(file), "-e", "trace=mkdir,mkdirat", "-e",
                                      "inject=mkdir,mkdirat:signal=SIGUSR1"},
                                     What::RacedKey);
    EXPECT_EQ(result.toStdString(), "saved");
    QFile key(file);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll().toHex().toStdString(), kOthersKey.toHex().toStdString())
        << "the other program's key was replaced";
    EXPECT_EQ(QDir(FolderOf(file)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"user.key"})
        << "our own key's temporary file is left";
}

} // namespace
