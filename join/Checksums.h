#pragma once
// The checksums people compare a ROM image by: the byte sum that programmer
// software shows of its buffer (32 bits, and its low 16), the CRC-32 and
// SHA-1 that ROM lists give. The joined file's sum and CRC-32 follow from its
// halves', so it is never read back for them.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

struct TChecksums {
    qint64 length = 0;
    quint32 sum = 0;   // the bytes added up, modulo 2^32
    quint32 crc32 = 0; // CRC-32 as zlib, PKZIP and ROM lists compute it
    QByteArray sha1;   // 20 bytes; empty for a joined file

    quint16 Sum16() const noexcept { return static_cast<quint16>(sum & 0xFFFF); }
};

// A file's figures as far as they are known: its length at once, its sum and
// CRC-32 after a first pass over it, a side's SHA-1 after a second.
struct TKnownChecksums {
    qint64 length = 0;
    std::optional<TChecksums> sums; // its sha1 empty until known
    bool summing = false;           // more is being computed; false where it never will be

    bool Sha1Known() const { return sums && !sums->sha1.isEmpty(); }
};

// Adds bytes, a piece at a time, to the sums asked for.
class TChecksummer {
public:
    enum TParts { SumAndCrc = 1, Sha1 = 2, All = 3 };
    explicit TChecksummer(TParts parts = All);
    ~TChecksummer();
    TChecksummer(const TChecksummer&) = delete;
    TChecksummer& operator=(const TChecksummer&) = delete;

    void Add(const char* data, qint64 size);
    TChecksums Result();

private:
    struct TSha1;
    TChecksums sums_;
    TParts parts_;
    TSha1* sha1_ = nullptr;
};

// The checksums of `bytes` whole (short contents, tests).
TChecksums ChecksumsOf(const QByteArray& bytes);

// The sum and CRC-32 of `first` immediately followed by `second`, from theirs.
TChecksums JoinedChecksums(const TChecksums& first, const TChecksums& second);
