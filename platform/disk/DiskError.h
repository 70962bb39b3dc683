#pragma once
// How the disk code says that something failed or was stopped: what it was
// doing, the file's name as the user gave it, and the system's reason. The
// layer above decides what the user is told.

#include <QByteArray>
#include <QString>

#include <exception>

enum class TDiskOperation { Create, Open, Read, Write };

class TDiskError : public std::exception {
public:
    // The reason is the system's text for `errorCode` (an errno value).
    TDiskError(TDiskOperation operation, QString fileName, int errorCode);
    // A reason the system has no number for ("Not a regular file").
    TDiskError(TDiskOperation operation, QString fileName, QString reason);

    TDiskOperation Operation() const noexcept { return operation_; }
    const QString& FileName() const noexcept { return fileName_; }
    int ErrorCode() const noexcept { return errorCode_; }  // 0 with a reason of VORN's own
    const QString& Reason() const noexcept { return reason_; }
    const char* what() const noexcept override;

private:
    TDiskOperation operation_;
    QString fileName_;
    int errorCode_;
    QString reason_;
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
