#pragma once
// Small helpers for tests that work with real files.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <QStringList>

QByteArray ReadWholeFile(const QString& path);
// Up to `count` bytes of a file from `offset` on; none where it cannot be read.
QByteArray ReadAt(const QString& path, qint64 offset, qint64 count);

// The message a save of `first` then `second` as the whole of `path` throws
// (through the file writer), or an empty text when it succeeds.
QString WriteFailure(const QString& path, const QByteArray& first, const QByteArray& second = {});
// "Cannot create file "<path>". <reason>", the reason as given or as the system words an errno value.
QString CannotCreate(const QString& path, const QString& reason);
QString CannotCreate(const QString& path, int reason);
void WriteWholeFile(const QString& path, const QByteArray& bytes);
// Every byte value 0..255, repeated to the given length.
QByteArray AllByteValues(int length);
// Bytes that differ from place to place and with the seed, so that a piece
// of one content in another shows.
QByteArray Pattern(qint64 size, char seed);

// Runs `body` in a forked child (optionally as the unprivileged user "nobody",
// under a file-size limit, or with only so much address space beyond what it
// already uses) and returns its exit code, or -1 when it died.
struct ChildOptions {
    bool asNobody = false;
    qint64 fileSizeLimit = -1;
    qint64 addressSpaceHeadroom = -1;
};

// AddressSanitizer reserves terabytes of shadow memory: address-space limits
// cannot be tested under it.
constexpr bool UnderAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A save of `file` in place to `newLength` bytes, left as a crash leaves it
// once it has written `written` (4 KiB by default) over the old content from
// its first byte: the journal lies beside the file, its record in the state
// folder. Where `written` is the whole new content, the file is cut to it as
// well, as a save that died just before its end leaves it. False when it
// could not be left so.
bool InterruptSaveInPlace(const QString& file, qint64 newLength, const QByteArray& written = {});

struct TLoadedContent;
// The bytes a load holds, wherever it holds them.
QByteArray HeldBytes(const TLoadedContent& loaded);

// Sets a sysctl under /proc/sys (root only) for the life of the object.
class TSysctl {
public:
    TSysctl(const char* file, const QByteArray& value);
    ~TSysctl();
    TSysctl(const TSysctl&) = delete;
    TSysctl& operator=(const TSysctl&) = delete;
    bool ok() const { return ok_; }

private:
    QString file_;
    QByteArray old_;
    bool ok_ = false;
};

// The user "nobody" that tests switch to where permissions matter.
constexpr unsigned nobodyId = 65534;
bool RunningAsRoot();

// Mounts a tmpfs of `bytes` on the folder (root only); empty on success, else why not.
QString MountTmpfs(const QString& folder, qint64 bytes);
// Mounts a fresh XFS with reflink (blocks shared between files) from a sparse
// image file of `bytes` on a loop device (root only); empty on success, else why not.
QString MountXfs(const QString& folder, const QString& image, qint64 bytes);
// The same for "ext4", "xfs" (with reflink) or "btrfs", `mkfsOptions` added
// to mkfs's own ("-b", "size=65536": blocks larger than a page).
QString MountLoop(const QString& type, const QString& folder, const QString& image, qint64 bytes,
                  const QStringList& mkfsOptions = {});
void Unmount(const QString& folder);

// A folder that takes no new name (chattr +i), where no journal can lie
// beside a file: `fixed` on an ext4 loop-mounted at `disk` (root only), for
// the life of the object. Its files are put there before Seal().
class TImmutableFolder {
public:
    TImmutableFolder(const QString& disk, const QString& image);
    ~TImmutableFolder();
    TImmutableFolder(const TImmutableFolder&) = delete;
    TImmutableFolder& operator=(const TImmutableFolder&) = delete;
    // Empty while all is well, else why not (for a skip).
    const QString& Failure() const { return failure_; }
    QString Path() const { return disk_ + QStringLiteral("/fixed"); }
    // Makes it immutable; false (Failure() says why) where it cannot be.
    bool Seal();

private:
    QString disk_;
    QString failure_;
    bool mounted_ = false, sealed_ = false;
};

// A FUSE file system of the tests' own mounted on a folder, passing through
// to another, for the life of the object: `program` with its arguments and
// the mount point last, staying in the foreground until unmounted.
class TFuseMount {
public:
    // Mounts nothing where `unavailable` says why it cannot.
    TFuseMount(const QString& program, const QStringList& arguments, const QString& mountpoint,
               const QString& unavailable = {});
    ~TFuseMount();
    TFuseMount(const TFuseMount&) = delete;
    TFuseMount& operator=(const TFuseMount&) = delete;
    // Empty when mounted, else why not.
    const QString& Failure() const { return failure_; }

private:
    QString mountpoint_;
    qint64 pid_ = -1;
    QString failure_;
};

// tests/support/faultfs.cpp, on libfuse 3, slow or failing on purpose.
class TFaultFs : public TFuseMount {
public:
    // arguments: "--fail-after", "N" and/or "--rate", "N".
    TFaultFs(const QString& backing, const QString& mountpoint, const QStringList& arguments);
};

// tests/support/libfuse2fs.py, served by libfuse 2 (python3-fusepy), as many
// small FUSE file systems are.
class TLibfuse2Fs : public TFuseMount {
public:
    TLibfuse2Fs(const QString& backing, const QString& mountpoint);
};

// Why a large file in the folder would not be mapped under a lease (leases
// switched off, a file system where VORN takes none); empty where it would.
QString WhyNoLease(const QString& folder);

// Whether the process has the file mapped into its memory now.
bool MappedNow(const QString& path);

// Holds the whole test process in a memory cgroup of its own, limited to
// `bytes` (root and a memory controller needed), for the life of the object.
class TMemoryCgroup {
public:
    explicit TMemoryCgroup(qint64 bytes);
    ~TMemoryCgroup();
    TMemoryCgroup(const TMemoryCgroup&) = delete;
    TMemoryCgroup& operator=(const TMemoryCgroup&) = delete;
    // Empty when the process is in it, else why not.
    const QString& Failure() const { return failure_; }

private:
    QString folder_, previous_;
    QString failure_;
};

// Runs a command; its standard output, or nothing when it failed to run or exited non-zero.
std::optional<QByteArray> RunCommand(const QString& program, const QStringList& arguments);

// The address space the process uses now, in bytes.
qint64 AddressSpaceInUse();
// Why a limit on the address space (RLIMIT_AS) would not hold in this process,
// empty where it does: QEMU's user-mode emulation takes the call and applies
// no limit, so that its own allocations do not fail.
QString WhyNoAddressSpaceLimit();
// Why reading a mapped page past the end of a cut file would not tell VORN
// which page it was (the address of the bus error), empty where it would.
QString WhyNoBusErrorAddress();

// Why the XFS disk mounted at `folder` could not be told on another device,
// empty where it could: XFS's fsid is made of its device number, so only its
// UUID tells it, and QEMU's user-mode emulation reads none (no
// FS_IOC_GETFSUUID, no udev's /dev/disk/by-uuid).
QString WhyNoXfsUuid(const QString& folder);

// A sparse file of `size` bytes, `first` its first byte and `last` its last.
bool MakeSparseFile(const QString& path, qint64 size, char first, char last);
int RunInChild(const std::function<int()>& body, ChildOptions options = {});
