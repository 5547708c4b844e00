/*
 * Wipes secrets from memory, hashes with SHA-1 through OpenSSL's EVP, and keeps a per-user key for
 * sealing data with AES-256-GCM. DataProtectionKey takes lock_ only around LoadKey, which opens,
 * or for Protect first creates, the key file and checks both it and its folder before reading the
 * 32 bytes into key_. Protect and Unprotect then run the cipher outside the lock, since key_ does
 * not change once loaded_ is set. Every failure sets the thread's last error through Fail,
 * FailErrno or Refuse.
 */
#include "platform/Crypto.h"

#include "platform/Format.h"
#include "platform/OsError.h"
#include "platform/OwnFile.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t kBlobVersion = 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
// Blob bytes beyond the data itself: 1 + 12 + 16 = 29, so 10 bytes of data seal into a 39-byte
// blob.
constexpr size_t kOverhead = 1 + kNonceSize + kTagSize;

struct CipherContext {
    // Frees the context on every return path; a failed allocation leaves ctx null, which the first
    // test of each cipher chain catches.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

struct Descriptor {
    // Closes the key file on every return path of LoadKey.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool Fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

bool FailErrno(const QByteArray& path)
{
    // Records errno, with the path, as the thread's last error.
    CaptureLastError(path.constData());
    return false;
}

// Repeats read until all bytes came; false on an error or at the end of the
// file.
bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // n == 0 is the end of the file before size bytes came, as for a short key file.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

void SecureWipe(void* data, size_t size)
{
    if (data && size)
        OPENSSL_cleanse(data, size);
}

void SecureWipe(QString& text)
{
    // data() detaches a shared text first: only our own copy can be wiped.
    if (!text.isEmpty())
        SecureWipe(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void SecureWipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        SecureWipe(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

Sha1Hash::Sha1Hash() : ctx_(EVP_MD_CTX_new())
{
    // A failed init leaves ctx_ null, so Valid() is false and Update and Value return false.
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

Sha1Hash::~Sha1Hash()
{
    EVP_MD_CTX_free(ctx_);
}

bool Sha1Hash::Update(const void* data, size_t size)
{
    return ctx_ && EVP_DigestUpdate(ctx_, data, size) == 1;
}

bool Sha1Hash::Value(uint8_t (&value)[ValueSize]) const
{
    if (!ctx_)
        return false;
    // Finalise a copy, so that the hash may go on.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int size = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 && EVP_DigestFinal_ex(copy, value, &size) == 1 &&
                    size == ValueSize;
    EVP_MD_CTX_free(copy);
    return ok;
}

DataProtectionKey::DataProtectionKey(QString keyFile) : keyFile_(std::move(keyFile))
{
    // LoadKey expects lock_ held; without create, a missing file just leaves loaded_ false until
    // the first Protect creates it.
    const std::lock_guard guard(lock_);
    LoadKey(false);
}

DataProtectionKey::~DataProtectionKey()
{
    SecureWipe(key_, sizeof key_);
}

bool DataProtectionKey::Refuse(const QString& problem)
{
    problem_ = problem;
    return Fail(Win32::ERROR_ACCESS_DENIED);
}

bool DataProtectionKey::FolderIsPrivate(const QByteArray& folder)
{
    struct stat st {};
    // lstat, not stat: a link in place of the folder is not followed, fails S_ISDIR and is
    // refused. A mode of 0750 has 050 in 077 and is refused too.
    if (::lstat(folder.constData(), &st) != 0)
        return FailErrno(folder);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return Refuse(Format("The key folder %s is not owned by this account or is open to other accounts (it "
                             "must be 0700); the key is not used.",
                             QFile::decodeName(folder)));
    return true;
}

QString DataProtectionKey::Problem()
{
    const std::lock_guard guard(lock_);
    return problem_;
}

bool DataProtectionKey::LoadKey(bool create)
{
    // Once loaded, later calls return at once and leave problem_ as it was.
    if (loaded_)
        return true;
    problem_.clear();
    // Whoever may write the folder may swap the key, and whoever may read the
    // file may read every password protected with it: both must be ours alone.
    const QByteArray path = QFile::encodeName(keyFile_);
    const QByteArray folder = QFile::encodeName(QFileInfo(keyFile_).absolutePath());
    Descriptor file;
    // O_NOFOLLOW makes a link in place of the key file fail to open rather than be read.
    file.fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    // A key is created only for a missing file and only when create is set; any other open error
    // fails below.
    if (file.fd < 0 && errno == ENOENT && create) {
        // Folder 0700; the new key is written whole to a private file first
        // and then linked in place, which fails when another process won the
        // race: its key is then the one read below.
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return FailErrno(folder);
        if (!FolderIsPrivate(folder))
            return false;
        uint8_t fresh[kKeySize];
        if (RAND_bytes(fresh, int(kKeySize)) != 1) {
            SecureWipe(fresh, sizeof fresh);
            return Fail(Win32::ERROR_INVALID_DATA);
        }
        const WholeWriteFailure failed = WriteFileWhole(keyFile_, reinterpret_cast<const char*>(fresh), kKeySize,
                                                        0600, true, ExistingFile::Keep);
        SecureWipe(fresh, sizeof fresh);
        // EEXIST means another process linked its key first; that file is opened next and used.
        if (failed && failed.err != EEXIST) {
            errno = failed.err;
            return FailErrno(path);
        }
        file.fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    }
    if (file.fd < 0)
        return FailErrno(path);
    // The folder is checked also when the file already existed.
    if (!FolderIsPrivate(folder))
        return false;

    // Only a regular file of the right size that belongs to this user alone is a key.
    struct stat st {};
    // fstat on the open descriptor describes the file that will be read, not whatever the name
    // points to now.
    if (::fstat(file.fd, &st) != 0)
        return FailErrno(path);
    // Ownership and mode are judged only for regular files; anything else fails as invalid data on
    // the next test.
    if (S_ISREG(st.st_mode) && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
        return Refuse(Format("The key file %s is not owned by this account or is open to other accounts (it must "
                             "be 0600); it is not used.",
                             keyFile_));
    if (!S_ISREG(st.st_mode) || st.st_size != off_t(kKeySize))
        return Fail(Win32::ERROR_INVALID_DATA);
    if (!ReadAll(file.fd, key_, kKeySize)) {
        // A partly read key is not left in key_.
        SecureWipe(key_, sizeof key_);
        return Fail(Win32::ERROR_INVALID_DATA);
    }
    loaded_ = true;
    return true;
}

bool DataProtectionKey::Protect(const uint8_t* data, size_t size, const uint8_t* aad, size_t aadSize,
                                QByteArray& blob)
{
    {
        const std::lock_guard guard(lock_);
        if (!LoadKey(true))
            return false;
    }
    // Keeps size + 29 and the additional data within int, as the QByteArray size and EVP lengths
    // need; size INT32_MAX - 28 is rejected.
    if (size > size_t(INT32_MAX) - kOverhead || aadSize > size_t(INT32_MAX))
        return Fail(Win32::ERROR_INVALID_PARAMETER);

    QByteArray out(qsizetype(size + kOverhead), Qt::Uninitialized);
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    p[0] = kBlobVersion;
    uint8_t* nonce = p + 1;
    uint8_t* cipher = nonce + kNonceSize;
    uint8_t* tag = cipher + size;
    // A fresh random nonce per blob: the same data protected twice gives different blobs.
    if (RAND_bytes(nonce, int(kNonceSize)) != 1)
        return Fail(Win32::ERROR_INVALID_DATA);

    CipherContext c;
    int n = 0;
    // The cipher is chosen first, then the nonce length, then key and nonce. Additional data goes
    // in with a null output, and an empty input skips the data update. GCM's final step writes
    // nothing, hence n == 0.
    const bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
                    EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key_, nonce) == 1 &&
                    (aadSize == 0 || EVP_EncryptUpdate(c.ctx, nullptr, &n, aad, int(aadSize)) == 1) &&
                    (size == 0 || (EVP_EncryptUpdate(c.ctx, cipher, &n, data, int(size)) == 1 && size_t(n) == size)) &&
                    EVP_EncryptFinal_ex(c.ctx, cipher + size, &n) == 1 && n == 0 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) == 1;
    if (!ok)
        return Fail(Win32::ERROR_INVALID_DATA);
    // blob is assigned only on success and is unchanged after any failure.
    blob = std::move(out);
    return true;
}

bool DataProtectionKey::Unprotect(const uint8_t* blob, size_t size, const uint8_t* aad, size_t aadSize,
                                  SecureBytes& data)
{
    {
        // Unprotecting never creates a key: there is nothing it could open.
        const std::lock_guard guard(lock_);
        if (!LoadKey(false))
            return false;
    }
    // The smallest blob, 29 bytes, holds no cipher text and unprotects to empty data.
    if (!blob || size < kOverhead || size > size_t(INT32_MAX) || aadSize > size_t(INT32_MAX) ||
        blob[0] != kBlobVersion)
        return Fail(Win32::ERROR_INVALID_DATA);

    const uint8_t* nonce = blob + 1;
    const uint8_t* cipher = nonce + kNonceSize;
    const size_t cipherSize = size - kOverhead;
    uint8_t tag[kTagSize];
    // The tag is the blob's last 16 bytes, after the cipher text.
    memcpy(tag, cipher + cipherSize, kTagSize);

    SecureBytes out(cipherSize + 1); // never empty, so data() is a valid pointer
    CipherContext c;
    int n = 0;
    int last = 0;
    const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
                    EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key_, nonce) == 1 &&
                    (aadSize == 0 || EVP_DecryptUpdate(c.ctx, nullptr, &n, aad, int(aadSize)) == 1) &&
                    EVP_DecryptUpdate(c.ctx, out.data(), &n, cipher, int(cipherSize)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) == 1 &&
                    EVP_DecryptFinal_ex(c.ctx, out.data() + n, &last) == 1;
    if (!ok)
        return Fail(Win32::ERROR_INVALID_DATA);
    // Drops the spare byte; GCM's final step adds none, so last is 0.
    out.Shrink(size_t(n + last));
    // data's old contents end up in out, which is wiped when it goes.
    data.Swap(out);
    return true;
}
