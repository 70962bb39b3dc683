#pragma once
// What VORN knows of each kind of file system, by the type statfs gives
// (f_type), in one table: whether the kernel's copy shares blocks there,
// whether a clone is worth trying, whether a lease sees every writer, whether
// the files are in memory. Each question has its function; a kind the table
// does not know answers no to each, but that a clone may be tried.

// The kernel's copy between two files of that file system (copy_file_range)
// shares their blocks rather than copy them (XFS, btrfs, bcachefs): copying
// between them costs nothing. Elsewhere that copy is slower than a read and
// a write.
bool SharesBlocks(int fd);

// Whether a clone (FICLONE) of the open file is worth trying: false where its
// file system is known never to give one (ext4, tmpfs, proc, sysfs) or
// cannot be told.
bool MayClone(int fd);

// Whether the file's content changes only through this kernel, so that a
// lease on it sees every writer (local disks); false on network shares and
// FUSE, whose content may change behind the kernel's back.
bool LeasesSeeEveryWriter(int fd);

// Whether a file system of this type (statfs's f_type) keeps its files in
// memory (tmpfs): no help where memory is what is short.
bool KeepsFilesInMemory(unsigned long type);
