#include "join/Checksums.h"

#include "platform/disk/Crc32.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <new>

// SHA-1 comes from OpenSSL's libcrypto, which uses the processor's SHA
// instructions where it has them: 3 to 4 times as fast as QCryptographicHash
// on the machines measured (bench/README.md).
struct TChecksummer::TSha1 {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~TSha1() { EVP_MD_CTX_free(context); }
};

TChecksummer::TChecksummer(TParts parts) : parts_(parts)
{
    if (parts_ & Sha1) {
        sha1_ = new TSha1;
        if (!sha1_->context || EVP_DigestInit_ex(sha1_->context, EVP_sha1(), nullptr) != 1) {
            delete sha1_;
            throw std::bad_alloc();
        }
    }
    sums_.crc32 = static_cast<quint32>(::crc32(0, Z_NULL, 0));
}

TChecksummer::~TChecksummer()
{
    delete sha1_;
}

void TChecksummer::Add(const char* data, qint64 size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (parts_ & SumAndCrc) {
        quint32 sum = 0; // the compiler makes this loop vector code
        for (qint64 i = 0; i < size; ++i)
            sum += bytes[i];
        sums_.sum += sum;
        sums_.crc32 = Crc32(sums_.crc32, bytes, size);
    }
    if (sha1_)
        EVP_DigestUpdate(sha1_->context, bytes, static_cast<size_t>(size));
    sums_.length += size;
}

TChecksums TChecksummer::Result()
{
    if (!sha1_)
        return sums_;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(sha1_->context, digest, &size);
    sums_.sha1 = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size));
    return sums_;
}

TChecksums ChecksumsOf(const QByteArray& bytes)
{
    TChecksummer sums;
    sums.Add(bytes.constData(), bytes.size());
    return sums.Result();
}

TChecksums JoinedChecksums(const TChecksums& first, const TChecksums& second)
{
    TChecksums joined;
    joined.length = first.length + second.length;
    joined.sum = first.sum + second.sum;
    // The 64-bit form: a half may be 2 GiB or more on every architecture.
    joined.crc32 = static_cast<quint32>(::crc32_combine64(first.crc32, second.crc32, second.length));
    return joined;
}
