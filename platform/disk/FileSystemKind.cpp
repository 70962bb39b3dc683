#include "platform/disk/FileSystemKind.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace {

struct TFileSystemKind {
    unsigned long type;
    bool sharesBlocks;         // copy_file_range clones within it
    bool neverClones;          // FICLONE is refused: not tried
    bool leasesSeeEveryWriter; // its content changes only through this kernel
    bool inMemory;
};

constexpr unsigned long bcachefsMagic = 0xca451a4eUL;
constexpr unsigned long ntfs3Magic = 0x7366746eUL;

//  type                  shares  never   leases  in
//                        blocks  clones  see all memory
constexpr TFileSystemKind kinds[] = {
    {XFS_SUPER_MAGIC,     true,   false,  true,   false},
    {BTRFS_SUPER_MAGIC,   true,   false,  true,   false},
    {bcachefsMagic,       true,   false,  true,   false},
    {EXT4_SUPER_MAGIC,    false,  true,   true,   false}, // ext2 and ext3 alike
    {TMPFS_MAGIC,         false,  true,   true,   true},
    {F2FS_SUPER_MAGIC,    false,  false,  true,   false},
    {MSDOS_SUPER_MAGIC,   false,  false,  true,   false},
    {EXFAT_SUPER_MAGIC,   false,  false,  true,   false},
    {ntfs3Magic,          false,  false,  true,   false},
    {PROC_SUPER_MAGIC,    false,  true,   false,  false},
    {SYSFS_MAGIC,         false,  true,   false,  false},
};

// Nothing known of it (FUSE, network shares, and what the table lacks).
constexpr TFileSystemKind unknown {0, false, false, false, false};
// A file whose file system cannot be told: nothing is tried there.
constexpr TFileSystemKind untold {0, false, true, false, false};

const TFileSystemKind& KindOfType(unsigned long type)
{
    for (const TFileSystemKind& kind : kinds) {
        if (kind.type == type)
            return kind;
    }
    return unknown;
}

const TFileSystemKind& KindOf(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return untold;
    return KindOfType(static_cast<unsigned long>(fs.f_type));
}

} // namespace

bool SharesBlocks(int fd)
{
    return KindOf(fd).sharesBlocks;
}

bool MayClone(int fd)
{
    return !KindOf(fd).neverClones;
}

bool LeasesSeeEveryWriter(int fd)
{
    return KindOf(fd).leasesSeeEveryWriter;
}

bool KeepsFilesInMemory(unsigned long type)
{
    return KindOfType(type).inMemory;
}
