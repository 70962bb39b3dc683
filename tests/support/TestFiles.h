#pragma once
// Small helpers for tests that work with real files.

#include <QByteArray>
#include <QString>

#include <functional>

QByteArray ReadWholeFile(const QString& path);
void WriteWholeFile(const QString& path, const QByteArray& bytes);
// Every byte value 0..255, repeated to the given length.
QByteArray AllByteValues(int length);

// Runs `body` in a forked child (optionally as the unprivileged user "nobody"
// and under a file-size limit) and returns its exit code, or -1 when it died.
struct ChildOptions {
    bool asNobody = false;
    long fileSizeLimit = -1;
};
int RunInChild(const std::function<int()>& body, ChildOptions options = {});
