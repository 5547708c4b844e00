// Alternate accounts: the protected password and its text form, logon through
// PAM and per-thread impersonation under a real throwaway account.
#include "filesystem/Fsi.h"
#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "foundation/Tfile_qzfd.h"
#include "platform/DirSearch.h"
#include "platform/Exception.h"
#include "platform/OsError.h"

#include "ThrowawayUser.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include "LogText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Copies the block's bytes into a QByteArray, so two blocks can be compared by content with
// EXPECT_EQ and EXPECT_NE.
QByteArray Bytes(const TVoid& block)
{
    return QByteArray(static_cast<const char*>(block.Data()), block.Size());
}

// Runs work on a thread of its own and waits for it.
void OnWorker(const std::function<void()>& work)
{
    // The thread is joined before OnWorker returns, so checks after the call see everything the
    // work did. A fatal assertion inside work only returns from work, not from the test.
    std::thread(work).join();
}

// Tests compare this uid with the throwaway account's uid, or with 0 for files made while not
// impersonating.
uint32_t OwnerOf(const QString& path)
{
    return QFileInfo(path).ownerId();
}

// Creates an empty file with the file primitives; false when refused.
bool CreateFile(const QString& path)
{
    // Any Exception, from the create or from the close, counts as a refusal. The handle is closed
    // at once, so a created file stays empty.
    try {
        FileHandle h = fsiFileCreate(path);
        fsiFileClose(h);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// The code of listing a folder.
uint32_t ListFolder(const QString& folder)
{
    TSearchRec rec;
    // The search result code is returned instead of thrown, and FindClose runs even when FindFirst
    // failed. Tests expect 0 where the current identity may list the folder and
    // ERROR_ACCESS_DENIED where it may not.
    const uint32_t code = FindFirst(rec, folder + "/*", 0x16);
    FindClose(rec);
    return code;
}

QString LogText()
{
    // Reads whatever log AppLog points to at this moment, so the caller must set AppLog to its own
    // log first.
    return LogFileText(*AppLog);
}

class PasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh crypto object, published through the global CryptoApi that
        // Encrypt and Import use. TearDown clears the global before crypto_ is destroyed, so no
        // pointer to a dead object remains.
        crypto_ = std::make_unique<TCryptoApi>();
        CryptoApi = crypto_.get();
    }
    void TearDown() override { CryptoApi = nullptr; }

    std::unique_ptr<TCryptoApi> crypto_;
};

TEST_F(PasswordTest, EntropyDependsOnTheLowerCasedNameOnly)
{
    TVoid bob, Bob, alice;
    ASSERT_TRUE(MakePasswordEntropy("bob", &bob));
    ASSERT_TRUE(MakePasswordEntropy("Bob", &Bob));
    ASSERT_TRUE(MakePasswordEntropy("alice", &alice));
    EXPECT_EQ(bob.Size(), 20);
    EXPECT_EQ(Bytes(bob), Bytes(Bob));
    EXPECT_NE(Bytes(bob), Bytes(alice));
    // An empty name yields no entropy at all.
    EXPECT_FALSE(MakePasswordEntropy("", &bob));
}

TEST_F(PasswordTest, PasswordTravelsAsTextAndOpensOnlyForTheSameNameAndKey)
{
    // The secret mixes a non-ASCII letter, spaces, shell and quote characters. The check below,
    // that the exported text holds only letters, digits, '@' and '_', therefore shows the text is
    // an encoding rather than the secret passed through.
    const QString secret = QString::fromUtf16(u"s3cret w\u00f6rd; $HOME \"x\"");
    TPassword saved;
    saved.SetUser("bob");
    ASSERT_TRUE(saved.Encrypt(secret));
    const QString text = saved.Export();
    ASSERT_FALSE(text.isEmpty());
    for (const QChar c : text)
        EXPECT_TRUE(c.isLetterOrNumber() || c == u'@' || c == u'_') << qPrintable(text);
    EXPECT_FALSE(text.contains(secret));

    TPassword loaded;
    loaded.SetUser("bob");
    EXPECT_TRUE(loaded.Import(text));
    EXPECT_EQ(loaded.Decrypt(), secret);
    // Exporting again after an Import gives back exactly the same characters.
    EXPECT_EQ(loaded.Export(), text);

    // The entropy is the lower-cased name: Bob opens it, alice does not.
    TPassword capital;
    capital.SetUser("Bob");
    EXPECT_TRUE(capital.Import(text));
    TPassword other;
    other.SetUser("alice");
    // A failed Import still keeps the text, so Export returns it unchanged.
    EXPECT_FALSE(other.Import(text));
    EXPECT_EQ(other.Export(), text) << "kept as it was, for the user it belongs to";

    // Another user's key (another key file) does not open it either.
    QTemporaryDir elsewhere;
    TCryptoApi otherKey(elsewhere.path() + "/Tessavine/user.key");
    CryptoApi = &otherKey;
    TPassword foreign;
    foreign.SetUser("bob");
    EXPECT_FALSE(foreign.Import(text));
    CryptoApi = crypto_.get();
}

TEST_F(PasswordTest, ChangingTheAccountDiscardsThePassword)
{
    struct Case {
        const char* to;
        bool kept;
    };
    // Only the identical name keeps the stored password. A change of case, to an empty name, or to
    // a longer name each discards it, which shows as an empty Export.
    const Case cases[] = {{"Bob", false}, {"", false}, {"bobby", false}, {"bob", true}};
    for (const Case& c : cases) {
        TPassword p;
        p.SetUser("bob");
        ASSERT_TRUE(p.Encrypt("pw"));
        p.SetUser(c.to);
        EXPECT_EQ(!p.Export().isEmpty(), c.kept) << "bob -> " << c.to;
    }
}

TEST_F(PasswordTest, ImportAndEncryptEdgeCases)
{
    TPassword p;
    // Encrypt requires a user name to be set first.
    EXPECT_FALSE(p.Encrypt("pw")) << "nothing is stored without a user name";
    EXPECT_TRUE(p.Export().isEmpty());
    // Without a name, Import accepts any text but stores nothing.
    EXPECT_TRUE(p.Import("X9sO")) << "no user name: nothing to check";
    EXPECT_TRUE(p.Export().isEmpty());

    p.SetUser("bob");
    EXPECT_TRUE(p.Import(""));
    EXPECT_TRUE(p.Export().isEmpty());
    // '+' and '=' lie outside the exported alphabet, so this text fails to decode. "X9sO" decodes
    // but is no ciphertext for bob.
    EXPECT_FALSE(p.Import("ab+="));
    EXPECT_FALSE(p.Import("X9sO")) << "decodes, but does not decrypt";

    // An empty password is stored, but does not import as a password.
    ASSERT_TRUE(p.Encrypt(""));
    const QString empty = p.Export();
    EXPECT_FALSE(empty.isEmpty());
    EXPECT_FALSE(p.Import(empty));

    // Without the data-protection object nothing is stored.
    CryptoApi = nullptr;
    EXPECT_FALSE(p.Encrypt("pw"));
    EXPECT_TRUE(p.Export().isEmpty());
}

TEST_F(PasswordTest, TheProgramsOwnAccountNeedsNoLogon)
{
    TPassword own;
    own.SetUser(ProgramUserName());
    ASSERT_FALSE(own.GetUser().isEmpty());
    // End returns false only while never logged on. After a Begin and End pair, a surplus End
    // returns true.
    EXPECT_FALSE(own.End()) << "never logged on";
    EXPECT_TRUE(own.Logon());
    ASSERT_TRUE(own.Begin());
    // The program's own account needs no token: Begin succeeds with a null primary token, and the
    // thread goes on as it was.
    EXPECT_EQ(own.GetPrimaryToken(), nullptr);
    EXPECT_TRUE(own.End());
    EXPECT_TRUE(own.End()) << "an End without its Begin changes nothing";
    EXPECT_EQ(ProgramUserName(), own.GetUser());

    TPassword none;
    // A TPassword with no name at all also begins and ends as the program's own account.
    EXPECT_TRUE(none.Begin()) << "no user name: the program's own account";
    EXPECT_TRUE(none.End());
}

TEST_F(PasswordTest, NamesAreComparedExactlySoAFailedLogonFailsClosed)
{
    // The own name in capitals is another (missing) account: it is logged on
    // and fails, and Begin then refuses instead of running as ourselves.
    TPassword other;
    // Names are compared exactly, so the upper-cased program name names no existing account.
    other.SetUser(ProgramUserName().toUpper());
    ASSERT_TRUE(other.Encrypt("pw"));
    EXPECT_FALSE(other.Logon());
    EXPECT_FALSE(other.Begin());
    // A failed Begin leaves the logon failure as the thread's last error.
    EXPECT_EQ(GetLastError(), Win32::ERROR_LOGON_FAILURE);
    EXPECT_EQ(other.GetPrimaryToken(), nullptr);
    // RunProgram refuses as well when the logon fails.
    EXPECT_FALSE(other.RunProgram("true", "", false));
}

TEST_F(PasswordTest, AScopeActsUnderTheAccountOrKeepsWhyItCouldNot)
{
    TPassword own;
    own.SetUser(ProgramUserName());
    TPassword missing;
    missing.SetUser(ProgramUserName().toUpper());
    ASSERT_TRUE(missing.Encrypt("pw"));
    // A refusal of 0 means the scope is active. A null credentials pointer counts as no account
    // and is active.
    const struct {
        const char* name;
        TPassword* credentials;
        uint32_t refusal;
    } cases[] = {
        {"no account", nullptr, 0},
        {"the program's own account", &own, 0},
        {"an account that does not log on", &missing, Win32::ERROR_LOGON_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TPasswordScope scope(c.credentials);
        EXPECT_EQ(scope.Active(), c.refusal == 0);
        EXPECT_EQ(scope.Refusal(), c.refusal);
    }
    // The refusal text is a fixed prefix carrying the code, followed by fsiErrorText of the same
    // code.
    EXPECT_EQ(AccountRefusalText(Win32::ERROR_LOGON_FAILURE),
              "Error vcl:ImpersonateLoggedOnUser.1326: " + fsiErrorText(Win32::ERROR_LOGON_FAILURE));
}

// ---- real accounts (root) ------------------------------------------------

class AccountTest : public PasswordTest {
protected:
    void SetUp() override
    {
        PasswordTest::SetUp();
        // The whole account suite is skipped, with the reason, when no throwaway account is
        // available.
        if (!user_.Available())
            GTEST_SKIP() << user_.Reason().toStdString();
        // A folder everyone may write, and one inside it only root may read.
        ASSERT_TRUE(shared_.isValid());
        // The shared folder is opened wide so the account can create files in it. The private
        // folder gets owner-only bits for the process that makes it, so the account may neither
        // list it nor create files inside.
        QFile::setPermissions(shared_.path(), QFileDevice::Permissions(0x7777));
        privateFolder_ = shared_.path() + "/private";
        ASSERT_TRUE(QDir().mkdir(privateFolder_));
        ASSERT_TRUE(QFile::setPermissions(privateFolder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner));
        // A file inside gives the main thread's listing something to find, so its expected code is
        // 0.
        ASSERT_TRUE(CreateFile(privateFolder_ + "/inside"));

        credentials_.SetUser(user_.Name());
        ASSERT_TRUE(credentials_.Encrypt(user_.Password()));
    }

    QString Path(const char* name) const { return shared_.path() + "/" + name; }

    ThrowawayUser user_;
    // QTemporaryDir replaces the XXXXXX in the template and removes the folder with its contents
    // when the fixture ends.
    QTemporaryDir shared_{QDir::tempPath() + "/tessavine-accounts-XXXXXX"};
    QString privateFolder_;
    TPassword credentials_;
};

TEST_F(AccountTest, AWorkerThreadActsAsTheAccountWhileOthersKeepTheirOwn)
{
    // Two promises order the threads. The worker signals once impersonating, the main thread
    // checks while the worker is still impersonating, and only then releases the worker to End.
    // Without mainDone the worker could end first, and nothing would show that the main thread was
    // unaffected.
    std::promise<void> impersonating, mainDone;
    std::future<void> mainDoneFuture = mainDone.get_future();
    std::thread worker([&] {
        ASSERT_TRUE(credentials_.Begin());
        impersonating.set_value();
        EXPECT_TRUE(CreateFile(Path("by-account")));
        EXPECT_EQ(ListFolder(privateFolder_), Win32::ERROR_ACCESS_DENIED);
        EXPECT_FALSE(CreateFile(privateFolder_ + "/intruder"));
        mainDoneFuture.wait();
        EXPECT_TRUE(credentials_.End());
        EXPECT_TRUE(CreateFile(Path("after-end")));
        EXPECT_EQ(ListFolder(privateFolder_), 0u);
    });
    impersonating.get_future().wait();
    // The main thread is not touched by the worker's impersonation.
    EXPECT_TRUE(CreateFile(Path("by-main")));
    EXPECT_EQ(ListFolder(privateFolder_), 0u);
    mainDone.set_value();
    worker.join();

    // Files made while impersonating get the account's uid and gid. Files made by the main thread,
    // or after End, get 0.
    EXPECT_EQ(OwnerOf(Path("by-account")), user_.Uid());
    EXPECT_EQ(QFileInfo(Path("by-account")).groupId(), user_.Gid());
    EXPECT_EQ(OwnerOf(Path("by-main")), 0u);
    EXPECT_EQ(OwnerOf(Path("after-end")), 0u);
    EXPECT_FALSE(QFileInfo::exists(privateFolder_ + "/intruder"));
}

TEST_F(AccountTest, NestingIsCountedPerThreadAndSurvivesALogon)
{
    OnWorker([&] {
        // Begin is counted per thread. After two Begins, one End leaves the impersonation in
        // force, and only the second End reverts it.
        ASSERT_TRUE(credentials_.Begin());
        ASSERT_TRUE(credentials_.Begin());
        credentials_.End();
        EXPECT_TRUE(CreateFile(Path("nested")));
        credentials_.End();
        EXPECT_TRUE(CreateFile(Path("unnested")));
    });
    EXPECT_EQ(OwnerOf(Path("nested")), user_.Uid());
    EXPECT_EQ(OwnerOf(Path("unnested")), 0u);

    // A fresh logon replaces the TImpersonate while a worker still acts
    // through the old one: the worker's End still ends its own impersonation.
    std::promise<void> begun, replaced;
    // The worker begins with the old logon, the main thread logs on anew, and only then does the
    // worker create its file and End.
    std::future<void> replacedFuture = replaced.get_future();
    std::thread worker([&] {
        ASSERT_TRUE(credentials_.Begin());
        begun.set_value();
        replacedFuture.wait();
        EXPECT_TRUE(CreateFile(Path("old-token")));
        credentials_.End();
        EXPECT_TRUE(CreateFile(Path("reverted")));
    });
    begun.get_future().wait();
    EXPECT_TRUE(credentials_.Logon());
    replaced.set_value();
    worker.join();
    EXPECT_EQ(OwnerOf(Path("old-token")), user_.Uid());
    EXPECT_EQ(OwnerOf(Path("reverted")), 0u);

    // The program's own account nested inside the account's: back to the
    // account afterwards, not to the program's.
    TPassword own;
    // own has no name, so its Begin switches to the program's own account inside the account's
    // impersonation. Its End returns to the account.
    OnWorker([&] {
        ASSERT_TRUE(credentials_.Begin());
        ASSERT_TRUE(own.Begin());
        EXPECT_TRUE(CreateFile(Path("own-inside")));
        own.End();
        EXPECT_TRUE(CreateFile(Path("account-again")));
        credentials_.End();
    });
    EXPECT_EQ(OwnerOf(Path("own-inside")), 0u);
    EXPECT_EQ(OwnerOf(Path("account-again")), user_.Uid());

    // Logging on inside another account's impersonation: the logon is the
    // program's business, and "own account" still means the program's.
    OnWorker([&] {
        ASSERT_TRUE(credentials_.Begin());
        // Init succeeds inside another account's impersonation and yields a token, while Init for
        // the program's name yields a null token. Neither changes the thread's identity, as the
        // still-account file shows.
        TImpersonate inner;
        EXPECT_TRUE(inner.Init(user_.Name(), user_.Password()));
        EXPECT_NE(inner.GetPrimaryToken(), nullptr);
        TImpersonate program;
        EXPECT_TRUE(program.Init(ProgramUserName(), ""));
        EXPECT_EQ(program.GetPrimaryToken(), nullptr);
        EXPECT_TRUE(CreateFile(Path("still-account")));
        credentials_.End();
    });
    EXPECT_EQ(OwnerOf(Path("still-account")), user_.Uid());
}

TEST_F(AccountTest, AWrongPasswordIsABadCredentialAndNeverLogged)
{
    // The test's own log, set to level 6, collects the messages of the failed logons so the text
    // can be searched. It must not contain the password.
    TLog log;
    AppLog = &log;
    log.SetLevel(6);

    TImpersonate test;
    // Verify returns 0 on success and the logon error code otherwise, without throwing.
    EXPECT_EQ(test.Verify(user_.Name(), user_.Password()), 0u);
    EXPECT_EQ(test.Verify(user_.Name(), "wrong"), Win32::ERROR_LOGON_FAILURE);

    TPassword wrong;
    wrong.SetUser(user_.Name());
    ASSERT_TRUE(wrong.Encrypt("wrong"));
    EXPECT_FALSE(wrong.Logon());
    OnWorker([&] {
        EXPECT_FALSE(wrong.Begin());
        EXPECT_EQ(GetLastError(), Win32::ERROR_LOGON_FAILURE);
        EXPECT_TRUE(CreateFile(Path("not-impersonated")));
    });
    EXPECT_EQ(OwnerOf(Path("not-impersonated")), 0u);
    EXPECT_FALSE(wrong.RunProgram("touch", "", false, {Path("never")}));

    // The good password through a whole logon and impersonation.
    OnWorker([&] {
        ASSERT_TRUE(credentials_.Begin());
        credentials_.End();
    });

    const QString text = LogText();
    // AppLog is cleared before the local log goes out of scope.
    AppLog = nullptr;
    EXPECT_TRUE(text.contains("ERROR: TImpersonate::Init.LogonUserW() failed.")) << qPrintable(text);
    EXPECT_TRUE(text.contains("ERROR: TImpersonate::Verify.LogonUserW() failed."));
    EXPECT_FALSE(text.contains(user_.Password()));
}

TEST_F(AccountTest, UserNameFormsAndDomains)
{
    const QString name = user_.Name();
    const QString host = QSysInfo::machineHostName();
    struct Case {
        QString user;
        uint32_t code;
    };
    // Bare, leading-backslash, "./", host-backslash and upper-cased host-slash forms all resolve
    // to the local account. An unknown domain and a change of case both fail.
    const Case cases[] = {
        {name, 0},
        {"\\" + name, 0},
        {"./" + name, 0},
        {host + "\\" + name, 0},
        {host.toUpper() + "/" + name, 0},
        {"OFFICE\\" + name, Win32::ERROR_LOGON_FAILURE}, // no such domain account here
        {name.toUpper(), Win32::ERROR_LOGON_FAILURE},    // names are case-sensitive
    };
    for (const Case& c : cases) {
        AccountTokenPtr token;
        // LogonAccount returns the error code and fills the token only on success, leaving it null
        // otherwise.
        EXPECT_EQ(LogonAccount(token, c.user, user_.Password()), c.code) << qPrintable(c.user);
        if (c.code == 0) {
            ASSERT_NE(token, nullptr);
            EXPECT_EQ(token->uid, user_.Uid());
            EXPECT_EQ(token->gid, user_.Gid());
        } else {
            EXPECT_EQ(token, nullptr);
        }
    }
}

TEST_F(AccountTest, AProgramStartsUnderTheAccount)
{
    // The name holds quotes, a semicolon and $USER, so the file appears under exactly this name
    // only if it reaches touch as one unexpanded argument.
    const QString made = Path("made by \"touch\"; $USER");
    ASSERT_TRUE(credentials_.RunProgram("touch", "", true, {made}));
    // The program runs on its own, so the test polls for its file.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(made); }));
    EXPECT_EQ(OwnerOf(made), user_.Uid());

    // It inherits no descriptor of ours (the file comes as $0).
    const int open = ::open("/dev/null", O_RDONLY); // deliberately not close-on-exec
    ASSERT_GE(open, 0);
    const QString script =
        QString("-c \"if test -e /proc/self/fd/%1; then touch $0.open; else touch $0.closed; fi\"").arg(open);
    const bool started = credentials_.RunProgram("sh", script, false, {Path("fd")});
    ::close(open);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(Path("fd.closed")); }));
    EXPECT_FALSE(QFileInfo::exists(Path("fd.open")));
    EXPECT_EQ(OwnerOf(Path("fd.closed")), user_.Uid());

    // A program that does not exist makes RunProgram return false.
    EXPECT_FALSE(credentials_.RunProgram("/nonexistent/program", "", false));
}

} // namespace
