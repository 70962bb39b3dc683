#pragma once
// Other programs the tests run (mkfs, mount, the checksum tools, FUSE
// servers), started with posix_spawn. Not QProcess: under QEMU's user-mode
// emulation (make test-release ARCH=arm64 or armhf) QProcess starts nothing,
// as Qt asks clone() for what QEMU refuses ("fork failure: Invalid argument").

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a program run to its end did.
struct TProgramRun {
    bool ended = false;   // started, and ended by itself in the time given
    int exitCode = -1;    // its exit code; -1 when a signal ended it
    QByteArray out, err;  // what it wrote to standard output and error
    QString failure;      // why it did not start or end, where it did not

    bool Succeeded() const { return ended && exitCode == 0; }
    // Why it failed, for a skip or a message: its standard error, or why it
    // did not run; empty where it succeeded.
    QString Why() const;
};

// How many times slower than the real machine the tests run:
// VORN_TEST_TIMEOUT_SCALE under emulation, else 1. Time limits are stretched
// by it.
int TimeScale();

// Runs the program (looked up on PATH) with the arguments and standard input
// from /dev/null, and waits for its end; a program still running after
// `timeoutMs` (times VORN_TEST_TIMEOUT_SCALE, under emulation) is killed.
TProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

// Starts the program with its output going nowhere and does not wait for it:
// its process id, or -1 (and `failure` why) when it did not start. The caller
// reaps it (waitpid) once it has ended it.
qint64 StartProgram(const QString& program, const QStringList& arguments, QString& failure);
