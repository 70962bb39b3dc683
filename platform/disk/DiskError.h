#pragma once
// How the disk code says that something failed or was stopped: what it was
// doing, the file's name as the user gave it, which road failed, and the
// system's reason. The layer above decides what the user is told.

#include <QByteArray>
#include <QString>

#include <exception>

enum class TDiskOperation { Create, Open, Read, Write };

// Which road failed, where the operation and the system's reason alone would
// not say it.
enum class TDiskFailure {
    System,           // the operation itself failed, for the system's reason
    Swapped,          // the name was given to another file while VORN worked on it: nothing was touched
    SpoolUnavailable, // a load larger than memory could not set its bytes down in the cache folder (Place())
    FolderFlush,      // the file has its name, but the folder's entries could not be flushed
    StateFolderShared, // a journal could lie neither beside the file (the system's reason) nor in
                       // the state folder (Place()), which is not the user's alone (StateFolder.h)
};

class TDiskError : public std::exception {
public:
    // The reason is the system's text for `errorCode` (an errno value).
    TDiskError(TDiskOperation operation, QString fileName, int errorCode);
    // A reason the system has no number for ("Not a regular file").
    TDiskError(TDiskOperation operation, QString fileName, QString reason);
    // A named road, with the system's errno value (0 where it has none, and
    // then VORN's own reason) and, where the failure lies in another folder
    // than the file's, that folder's path.
    TDiskError(TDiskOperation operation, TDiskFailure failure, QString fileName, int errorCode, QString place = {});

    TDiskOperation Operation() const noexcept { return operation_; }
    TDiskFailure Failure() const noexcept { return failure_; }
    const QString& FileName() const noexcept { return fileName_; }
    int ErrorCode() const noexcept { return errorCode_; }  // 0 with a reason of VORN's own
    const QString& Reason() const noexcept { return reason_; }
    // The folder the failure lies in when it is not the file's own (the cache
    // folder of a spool); empty otherwise.
    const QString& Place() const noexcept { return place_; }
    const char* what() const noexcept override;

private:
    TDiskOperation operation_;
    TDiskFailure failure_ = TDiskFailure::System;
    QString fileName_;
    int errorCode_;
    QString reason_;
    QString place_;
    QByteArray what_;
};

// Long work stopped because the user asked: what was there is there.
class TDiskCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The system's text for an errno value, without trailing blanks and periods.
QString SystemReason(int errorCode);

// The reason given where an entry is there but is no regular file.
QString NotRegularFile();

// The reason given where a file's last save was interrupted and its journal
// could not be played back yet.
QString SaveStillInterrupted();
