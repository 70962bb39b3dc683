#pragma once
// File names between Qt's Unicode text and the file system's bytes, and the
// paths VORN builds from them: a folder and its entries, an open descriptor.
//
// Linux allows any bytes in a name; VORN holds names as text. A name that is
// valid UTF-8 goes back to exactly its bytes. One that is not has lost bytes
// on its way in (each invalid byte became U+FFFD), and encoding it again would
// name another file: such a name is refused, never used.

#include <QByteArray>
#include <QString>

// The bytes of a path, as open() and stat() take them.
QByteArray EncodedFileName(const QString& path);

// True when the path may stand for an entry whose bytes are not UTF-8: some
// folder on the way holds such an entry, and it reads as the same text. The
// name is then ambiguous (an entry with the name's own bytes may exist too)
// and the caller refuses it with EILSEQ.
bool NameLostItsBytes(const QString& path);

// The folder part and the last part of a path ("/a/b" -> "/a", "b"; "/b" ->
// "/", "b"; "b" -> ".", "b").
QByteArray FolderOfPath(const QByteArray& path);
QByteArray NameOfPath(const QByteArray& path);

// A path within a folder, with one slash between them however either is
// written: ("/mnt/f6", "/joined.bin") and ("/", "joined.bin") alike.
QByteArray JoinPath(const QByteArray& folder, const QByteArray& rest);

// Makes the folder `path` and those above it that are missing: the folder
// itself private to the user, those above with `aboveMode` (umask applied).
// False with errno set (EACCES, EROFS, ENOSPC...) when one cannot be made.
bool MakeFolders(const QByteArray& path, unsigned aboveMode);

// The name under which the kernel reaches an open descriptor
// ("/proc/self/fd/N"): opened, linked or read as a link, it is that file.
QByteArray DescriptorLink(int fd);
