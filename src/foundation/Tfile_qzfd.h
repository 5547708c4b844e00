#pragma once

#include "foundation/Tarraydata.h"

#include <QString>

#include <memory>

class DataProtectionKey;
class Sha1Hash;

// Data protection for the current user: what is protected here unprotects
// only for the same user (the key in the user's own key file) and the same
// entropy. All transformations report failure by their result.
class TCryptoApi {
public:
    // The user's key file, $XDG_DATA_HOME/Tessavine/user.key.
    static QString UserKeyFile();

    // Loads the key when the file exists; the file is created by the first
    // protection that needs it.
    explicit TCryptoApi(const QString& keyFile = UserKeyFile());
    ~TCryptoApi();
    TCryptoApi(const TCryptoApi&) = delete;
    TCryptoApi& operator=(const TCryptoApi&) = delete;

    // Protects or unprotects input into output under entropy (may be null)
    // followed by the program's 17-byte constant. Protecting always empties
    // the input (wiped first), also on failure, so the clear text does not
    // outlive the call. On failure the output is left as it was (emptied when
    // the input was missing or empty) and the failure is logged at level 1.
    bool Transform(TVoid* output, TVoid* input, const TVoid* entropy, bool protect, bool localMachine);
    bool Unprotect(TVoid* output, TVoid* input, const TVoid* entropy);
    // localMachine is accepted for the interface; protection is always bound
    // to the current user, the narrower scope.
    bool Protect(TVoid* output, TVoid* input, const TVoid* entropy, bool localMachine);
    bool ProtectData(TVoid* output, const void* bytes, int32_t length, const TVoid* entropy, bool localMachine);

private:
    const std::unique_ptr<DataProtectionKey> key_;
};

// Empties a block that held clear text, wiping its bytes first.
void WipeBlock(TVoid* block);

// The one program-wide data-protection object; null until its owner creates it.
extern TCryptoApi* CryptoApi;

// The source of hashes. Nothing to acquire here: it stands for the provider
// the hashes are made on.
class TCryptoProvider {
public:
    TCryptoProvider() { Acquire(); }
    bool Acquire();
    bool Valid() const { return valid_; }

private:
    bool valid_ = false;
};

// SHA-1 over the bytes of any number of HashData calls, in their order.
class TCryptoHash {
public:
    explicit TCryptoHash(const TCryptoProvider* provider);
    ~TCryptoHash();
    TCryptoHash(const TCryptoHash&) = delete;
    TCryptoHash& operator=(const TCryptoHash&) = delete;

    bool HashData(const void* bytes, int32_t length);
    // Empties output, then fills it with the 20-byte value.
    bool GetValue(TVoid* output);

private:
    std::unique_ptr<Sha1Hash> hash_; // null when the hash was not created
};
