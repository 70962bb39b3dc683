/*
 * Runs outside programs for the tests through posix_spawnp, with every signal at its default
 * action and none blocked, whatever the test process set. RunProgram captures stdout and stderr
 * through pipes, reads both until they close or a scaled timeout passes, then reaps the child and
 * fills a TProgramRun. StartProgram starts a program with its standard streams on /dev/null and
 * returns at once with its pid, leaving the waiting to the caller. TProgramRun::Why turns a run
 * into one reason for a test's failure message.
 */
#include "tests/support/Programs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// argv for posix_spawn: the strings live as long as the object.
class TArgv {
public:
    // The pointers are taken only after strings_ stops growing, since growth of the vector can
    // move its elements.
    TArgv(const QString& program, const QStringList& arguments)
    {
        strings_.push_back(QFile::encodeName(program));
        for (const QString& argument : arguments)
            strings_.push_back(QFile::encodeName(argument));
        for (QByteArray& s : strings_)
            pointers_.push_back(s.data());
        // posix_spawn needs the list ended by a null pointer.
        pointers_.push_back(nullptr);
    }
    char* const* Get() { return pointers_.data(); }

private:
    std::vector<QByteArray> strings_;
    std::vector<char*> pointers_;
};

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The program starts as from a shell: every signal at its default action
// (SIGPIPE, SIGXFSZ) and none blocked, whatever the test set for itself.
class TCleanStart {
public:
    TCleanStart()
    {
        ::posix_spawnattr_init(&attributes_);
        sigset_t all, none;
        // The full set makes every signal go back to its default action in the child; the empty
        // set unblocks all.
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~TCleanStart() { ::posix_spawnattr_destroy(&attributes_); }
    const posix_spawnattr_t* Get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

} // namespace

QString TProgramRun::Why() const
{
    // Gives the first reason found: a failure to start or end, then the program's stderr, then its
    // exit code.
    if (Succeeded())
        return {};
    if (!failure.isEmpty())
        return failure;
    const QString said = QString::fromLocal8Bit(err).trimmed();
    return said.isEmpty() ? QStringLiteral("exit code %1").arg(exitCode) : said;
}

int TimeScale()
{
    // Never below 1, so an unset or bad variable leaves timeouts as given.
    return std::max(1, qEnvironmentVariableIntValue("VORN_TEST_TIMEOUT_SCALE"));
}

TProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs)
{
    TProgramRun run;
    int out[2], err[2];
    // O_CLOEXEC keeps these pipes out of other programs; dup2 onto 1 and 2 gives the child copies
    // without it.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.failure = program + QStringLiteral(" did not start: ") + SystemReason(errno);
        return run;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        run.failure = program + QStringLiteral(" did not start: ") + SystemReason(errno);
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    TArgv argv(program, arguments);
    pid_t pid = -1;
    const TCleanStart clean;
    const int spawned = ::posix_spawnp(&pid, argv.Get()[0], &actions, clean.Get(), argv.Get(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        run.failure = program + QStringLiteral(" did not start: ") + SystemReason(spawned);
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }

    // Both outputs read as they come, so that neither pipe fills and stops it.
    timeoutMs *= TimeScale();
    QElapsedTimer clock;
    clock.start();
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* into[2] = {&run.out, &run.err};
    int open = 2;
    bool late = false;
    while (open > 0) {
        // The time left is measured again on each turn, so the whole run shares one deadline.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            late = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe has fd -1, which poll skips; POLLHUP and POLLERR still need a read to
            // find the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    if (late)
        ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child, retrying when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        // Whole seconds: 2500 ms shows as 2 s.
        run.failure = QStringLiteral("%1 did not end within %2 s").arg(program).arg(timeoutMs / 1000);
        return run;
    }
    run.ended = true;
    // A program ended by a signal gets -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

qint64 StartProgram(const QString& program, const QStringList& arguments, QString& failure)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    TArgv argv(program, arguments);
    pid_t pid = -1;
    const TCleanStart clean;
    const int spawned = ::posix_spawnp(&pid, argv.Get()[0], &actions, clean.Get(), argv.Get(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        failure = program + QStringLiteral(" did not start: ") + SystemReason(spawned);
        return -1;
    }
    // The child is not waited for here; the caller reaps it.
    return pid;
}
