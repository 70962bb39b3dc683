#!/usr/bin/python3
# A FUSE file system of the tests' own served by libfuse 2 (through fusepy),
# where the FUSE one in faultfs.cpp is served by libfuse 3: it passes every
# call through to a folder and leaves the rest (ioctl, xattrs, locks) to
# fusepy's and libfuse 2's defaults, as small FUSE file systems do.
#
#   libfuse2fs.py BACKING MOUNTPOINT      (stays in the foreground until unmounted)
import os
import sys

try:
    from fusepy import FUSE, Operations  # Debian's name for it
except ImportError:
    from fuse import FUSE, Operations


class PassThrough(Operations):
    use_ns = True

    def __init__(self, root):
        self.root = root

    def real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self.real(path))
        attrs = {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_ino")}
        attrs.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        return attrs

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise PermissionError(13, "Permission denied")

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def symlink(self, target, source):  # target: the new name, source: what it points to
        os.symlink(source, self.real(target))

    def link(self, target, source):  # target: the new name, source: the file
        os.link(self.real(source), self.real(target))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self.real(path), length)

    def open(self, path, flags):
        return os.open(self.real(path), flags & ~(os.O_DIRECT | os.O_NONBLOCK))

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def fsync(self, path, datasync, fh):
        (os.fdatasync if datasync else os.fsync)(fh)

    def fsyncdir(self, path, datasync, fh):
        fd = os.open(self.real(path), os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {k: getattr(st, k) for k in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                            "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: libfuse2fs.py BACKING MOUNTPOINT")
    FUSE(PassThrough(os.path.realpath(sys.argv[1])), sys.argv[2], foreground=True, fsname="vorn-fuse2")
