#pragma once
// Exceptions of the class library and the string lookup by id.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The silent exception: it ends a handler and is shown to nobody.
class EAbort : public Exception {
public:
    EAbort() : Exception(QString()) {}
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// "Cannot open file "<path>". <reason>"
class EFOpenError : public EStreamError {
public:
    EFOpenError(const QString& fileName, const QString& reason);
};

// "Cannot create file "<path>". <reason>"
class EFCreateError : public EStreamError {
public:
    EFCreateError(const QString& fileName, const QString& reason);
};

class EReadError : public EStreamError {
public:
    EReadError();
};

class EWriteError : public EStreamError {
public:
    EWriteError();
};

// The file name of a path: everything after its last '/'.
QString ExtractFileName(const QString& path);

// The system's text for an errno value, without trailing blanks and periods.
QString SysErrorMessage(int errorCode);

// The text of a string-table id in the resources in use; empty when the table
// lacks it. At most 1023 characters come back.
QString LoadStr(int ident);
// The string of the table with each "%s" replaced by the next of the values.
QString LoadStrFilled(int ident, const QStringList& values);
