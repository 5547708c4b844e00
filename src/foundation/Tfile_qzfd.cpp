/*
 * User-scoped data protection over a DataProtectionKey, and SHA-1 hashing over a Sha1Hash, both
 * working on TVoid blocks. Protect, Unprotect and ProtectData all go through Transform. Transform
 * builds the associated data from the caller's entropy plus a fixed constant, calls the key, and
 * moves the result into the output block. Clear text is wiped from TVoid blocks as soon as it is
 * no longer needed. Failures are logged, and the platform's last error code is kept across the
 * logging.
 */
#include "foundation/Tfile_qzfd.h"

#include "foundation/Log.h"
#include "platform/Crypto.h"
#include "platform/Folders.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cstring>

TCryptoApi* CryptoApi = nullptr;

namespace {

// Appended to every entropy. Protected data depend on it: never change it.
constexpr uint8_t kEntropyConstant[17] = {0x54, 0x73, 0x76, 0x2d, 0xa7, 0x1e, 0x93, 0x5b, 0xc2,
                                          0x08, 0x6f, 0xd4, 0x31, 0xe9, 0x7a, 0x4c, 0xb5};

} // namespace

void WipeBlock(TVoid* block)
{
    // The bytes are overwritten before the block is released, because freeing alone leaves them in
    // the heap.
    SecureWipe(block->Data(), size_t(block->Size()));
    block->SetSize(0);
}

QString TCryptoApi::UserKeyFile()
{
    return DataFolder() + QStringLiteral("/Tessavine/user.key");
}

TCryptoApi::TCryptoApi(const QString& keyFile) : key_(std::make_unique<DataProtectionKey>(keyFile)) {}

TCryptoApi::~TCryptoApi() = default;

bool TCryptoApi::Transform(TVoid* output, TVoid* input, const TVoid* entropy, bool protect, bool localMachine)
{
    (void)localMachine; // the user's scope is the only one
    // An output that is also the input is refused, because protecting wipes the input and would
    // destroy the result.
    if (!output || output == input)
        return false;
    if (!input || input->Size() <= 0) {
        WipeBlock(output);
        return false;
    }

    // The entropy is the caller's bytes followed by our constant.
    SecureBytes aad((entropy ? size_t(std::max(entropy->Size(), 0)) : 0) + sizeof kEntropyConstant);
    size_t at = 0;
    if (entropy && entropy->Size() > 0) {
        memcpy(aad.data(), entropy->Data(), size_t(entropy->Size()));
        at = size_t(entropy->Size());
    }
    memcpy(aad.data() + at, kEntropyConstant, sizeof kEntropyConstant);

    const auto* in = static_cast<const uint8_t*>(input->Data());
    const size_t inSize = size_t(input->Size());
    bool ok = false;
    if (protect) {
        QByteArray blob;
        ok = key_->Protect(in, inSize, aad.data(), aad.size(), blob) &&
             output->Assign(blob.constData(), int32_t(blob.size()));
        // The clear text does not outlive the call in the caller's block.
        WipeBlock(input);
    } else {
        SecureBytes clear;
        ok = key_->Unprotect(in, inSize, aad.data(), aad.size(), clear);
        if (ok) {
            // Sized once, so no reallocation leaves a copy of the clear text.
            WipeBlock(output);
            ok = output->Assign(clear.data(), int32_t(clear.size()));
        }
    }
    if (!ok) {
        // The error code is read first and set again after logging, since the log calls may change
        // it.
        const uint32_t code = GetLastError();
        LogFormat(1, u"+++ Cryptoapi Data Protection Failed: errCode= %u", code);
        const QString problem = key_->Problem();
        if (!problem.isEmpty())
            LogWrite(2, problem);
        SetLastError(code);
    }
    return ok;
}

bool TCryptoApi::Unprotect(TVoid* output, TVoid* input, const TVoid* entropy)
{
    return Transform(output, input, entropy, false, false);
}

bool TCryptoApi::Protect(TVoid* output, TVoid* input, const TVoid* entropy, bool localMachine)
{
    return Transform(output, input, entropy, true, localMachine);
}

bool TCryptoApi::ProtectData(TVoid* output, const void* bytes, int32_t length, const TVoid* entropy,
                             bool localMachine)
{
    if (!output)
        return false;
    TVoid copy;
    // The caller's bytes are copied because Protect wipes its input: the caller's buffer is left
    // as it was, and the local copy is the one wiped.
    if (!bytes || length <= 0 || !copy.Assign(bytes, length)) {
        WipeBlock(output);
        return false;
    }
    return Protect(output, &copy, entropy, localMachine);
}

bool TCryptoProvider::Acquire()
{
    valid_ = true;
    return valid_;
}

TCryptoHash::TCryptoHash(const TCryptoProvider* provider)
{
    // Without a valid provider, or when the SHA-1 object is not valid, hash_ stays null and both
    // HashData and GetValue return false.
    if (!provider || !provider->Valid())
        return;
    auto hash = std::make_unique<Sha1Hash>();
    if (hash->Valid())
        hash_ = std::move(hash);
}

TCryptoHash::~TCryptoHash() = default;

bool TCryptoHash::HashData(const void* bytes, int32_t length)
{
    return hash_ && bytes && length > 0 && hash_->Update(bytes, size_t(length));
}

bool TCryptoHash::GetValue(TVoid* output)
{
    if (!output)
        return false;
    // Emptying first means every failing path leaves the output empty.
    output->SetSize(0);
    uint8_t value[Sha1Hash::ValueSize];
    return hash_ && hash_->Value(value) && output->Assign(value, Sha1Hash::ValueSize);
}
