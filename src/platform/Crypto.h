#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace Win32 {
constexpr uint32_t ERROR_INVALID_DATA = 13;
} // namespace Win32

// Overwrites memory that held a secret in a way the compiler keeps.
void SecureWipe(void* data, size_t size);
// Wipes the text's own buffer and empties it.
void SecureWipe(QString& text);
void SecureWipe(QByteArray& bytes);

// A byte buffer for clear text: wiped when it goes.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(size_t size) : bytes_(size) {}
    ~SecureBytes() { SecureWipe(bytes_.data(), bytes_.size()); }
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    // Only ever shrinks, so the clear text is never copied by a reallocation.
    void Shrink(size_t size) { bytes_.resize(size < bytes_.size() ? size : bytes_.size()); }
    void Swap(SecureBytes& other) noexcept { bytes_.swap(other.bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// SHA-1 over OpenSSL's EVP.
class Sha1Hash {
public:
    static constexpr int ValueSize = 20;

    Sha1Hash();
    ~Sha1Hash();
    Sha1Hash(const Sha1Hash&) = delete;
    Sha1Hash& operator=(const Sha1Hash&) = delete;

    bool Valid() const { return ctx_ != nullptr; }
    bool Update(const void* data, size_t size);
    // The value of everything hashed so far; the hash can go on afterwards.
    bool Value(uint8_t (&value)[ValueSize]) const;

private:
    evp_md_ctx_st* ctx_;
};

// The current user's data-protection key: 32 random bytes in a key file of
// the user's own (folder 0700, file 0600), created by the first protection
// that needs it and kept in memory from then on. Data is sealed with
// AES-256-GCM, the additional data authenticated with it:
//     1 version byte, 12-byte nonce, cipher text, 16-byte tag.
// Another key, a changed blob or other additional data fail to unprotect.
// Failures set the thread's last error. A key file that is not the user's
// own alone (another owner, any access for others), or a key folder that is
// not (another owner, not 0700), is refused: no key is used, the last error
// is ERROR_ACCESS_DENIED and Problem() says why.
class DataProtectionKey {
public:
    explicit DataProtectionKey(QString keyFile);
    ~DataProtectionKey();
    DataProtectionKey(const DataProtectionKey&) = delete;
    DataProtectionKey& operator=(const DataProtectionKey&) = delete;

    const QString& KeyFile() const { return keyFile_; }

    bool Protect(const uint8_t* data, size_t size, const uint8_t* aad, size_t aadSize, QByteArray& blob);
    bool Unprotect(const uint8_t* blob, size_t size, const uint8_t* aad, size_t aadSize, SecureBytes& data);

    // Why the last attempt to load the key refused the key file or its
    // folder; empty when it did not.
    QString Problem();

private:
    // Loads the key (creating the file when create is set); under lock_.
    bool LoadKey(bool create);
    // Under lock_: false, refusing the key, unless the folder is a real
    // folder of this user's that no one else may enter.
    bool FolderIsPrivate(const QByteArray& folder);
    bool Refuse(const QString& problem);

    const QString keyFile_;
    std::mutex lock_;
    QString problem_;       // guarded by lock_
    bool loaded_ = false;   // guarded by lock_; once set, key_ never changes
    uint8_t key_[32] = {};
};
