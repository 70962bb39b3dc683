// VORN against the simplest tool a user could use instead: `cat`.
//
// VORN's own road is measured: the loads of both sides and the join through
// the main window's real handlers, with the dialogs answered through the test
// seam, offscreen. In the same run the shell does `cat OFF ON > OUT` with the
// durability steps VORN's save takes (a temporary file, fsync, rename), and
// `cat SIDE > /dev/null` for a single load. Files sit on one disk, warm in the
// page cache for both. Prints a table of medians, then the summary line.

#include "app/Main.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/JournalFormat.h"
#include "platform/disk/RollbackJournal.h"
#include "platform/disk/UniqueFd.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A kB figure from /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void ResetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void MakeFile(const QString& path, qint64 bytes, unsigned seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, '\0');
    unsigned x = seed;
    for (qint64 done = 0; done < bytes; done += block.size()) {
        for (int i = 0; i < block.size(); i += 4) {
            x = x * 1664525u + 1013904223u;
            std::memcpy(block.data() + i, &x, 4);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), bytes - done));
    }
}

// Lets the disk finish what earlier steps left it, so that each timed step
// starts with nothing of another still on its way to the disk.
void Settle()
{
    ::sync();
}

double TimeShell(const QString& command)
{
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.toLocal8Bit().constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("failed: %s", qPrintable(command));
    return Seconds(t0, Clock::now());
}

struct Figures {
    double loadOne, loadBoth, join, joinSummed, catPair, catOne, peakExtra, peakPrivate;
};

// Whether a tooltip or a box still says a figure is being computed.
bool Computing(const QString& facts)
{
    return facts.contains(QStringLiteral("in calcolo"));
}

// Waits until both sides' checksums are all known (their tooltips show them).
void WaitForSums(TMainForm& form)
{
    while (Computing(form.OffEdit->toolTip()) || Computing(form.OnEdit->toolTip()))
        QTest::qWait(5);
}

// The highest private memory (RssAnon) seen while `work` runs, sampled every millisecond.
long PeakPrivateKb(const std::function<void()>& work)
{
    std::atomic<bool> done {false};
    std::atomic<long> peak {StatusKb("RssAnon:")};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), StatusKb("RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    work();
    done = true;
    sampler.join();
    return std::max(peak.load(), StatusKb("RssAnon:"));
}

Figures Measure(const QString& dir, qint64 bytes, int reps)
{
    const QString off = dir + "/off.bin", on = dir + "/on.bin", out = dir + "/out.bin";
    MakeFile(off, bytes, 1);
    MakeFile(on, bytes, 2);
    std::vector<double> loadOne, loadBoth, join, joinSummed, catPair, catOne, peak, peakPrivate;
    for (int r = 0; r < reps; ++r) {
        {
            ScriptedInteraction user;
            TMainForm form;
            user.answerFileDialog(off);
            Settle();
            auto t0 = Clock::now();
            QTest::mouseClick(form.BrowseOffButton, Qt::LeftButton);
            loadOne.push_back(Seconds(t0, Clock::now()));
        }
        QFile::remove(out);
        {
            ScriptedInteraction user;
            TMainForm form;
            user.answerFileDialog(off);
            user.answerFileDialog(on);
            user.answerFileDialog(out);
            Settle();
            const auto t0 = Clock::now();
            QTest::mouseClick(form.BrowseOffButton, Qt::LeftButton);
            QTest::mouseClick(form.BrowseOnButton, Qt::LeftButton);
            const auto t1 = Clock::now();
            const long before = StatusKb("VmRSS:"), privateBefore = StatusKb("RssAnon:");
            ResetPeak();
            const long privatePeak = PeakPrivateKb([&] { QTest::mouseClick(form.JoinFilesButton, Qt::LeftButton); });
            const auto t2 = Clock::now();
            peak.push_back(double(StatusKb("VmHWM:") - before) * 1024.0 / double(2 * bytes));
            peakPrivate.push_back(double(privatePeak - privateBefore) * 1024.0 / double(2 * bytes));
            loadBoth.push_back(Seconds(t0, t1));
            join.push_back(Seconds(t1, t2));
            if (user.boxes.size() != 1 || QFile(out).size() != 2 * bytes || user.boxes[0].facts.isEmpty())
                qFatal("VORN's join did not complete");
        }
        QFile::remove(out);
        {
            // Return pressed once the sides are summed, as a user who takes
            // a second or two does: the join alone, and the box's facts.
            ScriptedInteraction user;
            TMainForm form;
            user.answerFileDialog(off);
            user.answerFileDialog(on);
            user.answerFileDialog(out);
            QTest::mouseClick(form.BrowseOffButton, Qt::LeftButton);
            QTest::mouseClick(form.BrowseOnButton, Qt::LeftButton);
            WaitForSums(form);
            Settle();
            const auto t0 = Clock::now();
            QTest::mouseClick(form.JoinFilesButton, Qt::LeftButton);
            joinSummed.push_back(Seconds(t0, Clock::now()));
            if (user.boxes.size() != 1 || Computing(user.boxes[0].facts))
                qFatal("VORN's join did not complete with the sums");
        }
        QFile::remove(out);
        Settle();
        catPair.push_back(TimeShell(QStringLiteral("cat '%1' '%2' > '%3.tmp' && sync '%3.tmp' && mv '%3.tmp' '%3'").arg(off, on, out)));
        QFile::remove(out);
        std::fprintf(stderr, "  %lld MiB, round %d: vorn load2 %.3fs join %.3fs (summed before: %.3fs), cat pair %.3fs\n",
                     static_cast<long long>(bytes >> 20), r + 1, loadBoth.back(), join.back(), joinSummed.back(),
                     catPair.back());
        Settle();
        catOne.push_back(TimeShell(QStringLiteral("cat '%1' > /dev/null").arg(off)));
    }
    QFile::remove(off);
    QFile::remove(on);
    return {Median(loadOne), Median(loadBoth), Median(join), Median(joinSummed), Median(catPair), Median(catOne),
            Median(peak), Median(peakPrivate)};
}

// A join over a file with a second hard link (the road in place, whose old
// content is first set aside in a rollback journal), beside it in the same
// rounds the same join over a file with one link (the road beside), and the
// floor of the road in place: the joined length written twice with direct
// I/O and flushed (dd), as the old content set aside and the new written
// must be. Medians in seconds.
struct InPlaceFigures {
    double inPlace, beside, floor;
};

double SaveOver(const QString& out, qint64 length, unsigned seed, bool secondName, TMemoryStream& off, TMemoryStream& on)
{
    const QString link = out + ".link";
    MakeFile(out, length, seed);
    QFile::remove(link);
    if (secondName && ::link(QFile::encodeName(out).constData(), QFile::encodeName(link).constData()) != 0)
        qFatal("cannot link %s", qPrintable(out));
    Settle();
    const auto t0 = Clock::now();
    SaveStreamsToFile(out, {&off, &on});
    const double seconds = Seconds(t0, Clock::now());
    QFile::remove(link);
    return seconds;
}

InPlaceFigures MeasureInPlace(const QString& dir, qint64 bytes, int reps)
{
    const QString off = dir + "/off.bin", on = dir + "/on.bin", out = dir + "/out.bin", floorFile = dir + "/floor.bin";
    MakeFile(off, bytes, 1);
    MakeFile(on, bytes, 2);
    TMemoryStream offSide, onSide;
    offSide.LoadFromFile(off);
    onSide.LoadFromFile(on);
    const QString dd = QStringLiteral("dd if=/dev/zero of='%1' bs=8M count=%2 oflag=direct conv=fsync status=none")
                           .arg(floorFile)
                           .arg(2 * bytes / (8 << 20));
    std::vector<double> inPlace, beside, floor;
    for (int r = 0; r < reps; ++r) {
        inPlace.push_back(SaveOver(out, 2 * bytes, 3 + r, true, offSide, onSide));
        beside.push_back(SaveOver(out, 2 * bytes, 3 + r, false, offSide, onSide));
        Settle();
        floor.push_back(TimeShell(dd));
        Settle();
        floor.back() += TimeShell(dd);
        QFile::remove(floorFile);
        std::fprintf(stderr, "  %lld MiB, round %d: in place %.3fs, beside %.3fs, two direct writes %.3fs\n",
                     static_cast<long long>(bytes >> 20), r + 1, inPlace.back(), beside.back(), floor.back());
    }
    for (const QString& f : {off, on, out})
        QFile::remove(f);
    return {Median(inPlace), Median(beside), Median(floor)};
}

// The old content put back over a file the save had rewritten whole (what a
// cancel or a failure late in a save does), and beside it in the same rounds
// its fair floor: dd copying the journal's content over the file with direct
// writes, flushed. Medians in seconds.
std::pair<double, double> MeasureRestore(const QString& dir, qint64 length, int reps)
{
    const QString file = dir + "/restore.bin", link = file + ".link";
    std::vector<double> restore, floor;
    for (int r = 0; r < reps; ++r) {
        MakeFile(file, length, 7 + r);
        QFile::remove(link);
        if (::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()) != 0)
            qFatal("cannot link %s", qPrintable(file));
        const TFileTarget target = ResolveFileTarget(file);
        TFd fd(::openat(target.folder.get(), target.name.constData(), O_RDWR | O_CLOEXEC));
        TRollbackJournal journal(file, target, fd.get(), length);
        Settle();
        const auto t0 = Clock::now();
        if (!journal.Restore(length))
            qFatal("cannot put back %s", qPrintable(file));
        restore.push_back(Seconds(t0, Clock::now()));
        // The same bytes, from a journal of the same kind, by dd.
        TRollbackJournal again(file, target, fd.get(), length);
        const QStringList journals = QDir(dir).entryList({".vorn-*.journal"}, QDir::Files | QDir::Hidden);
        if (journals.size() != 1)
            qFatal("no journal to measure dd with");
        Settle();
        floor.push_back(TimeShell(QStringLiteral("dd if='%1/%2' of='%3' bs=8M skip=%4 iflag=skip_bytes oflag=direct "
                                                 "conv=notrunc,fsync status=none")
                                      .arg(dir, journals[0], file)
                                      .arg(journalHeaderSize)));
        again.Forget();
        std::fprintf(stderr, "  %lld MiB put back: %.3fs, dd %.3fs\n", static_cast<long long>(length >> 20),
                     restore.back(), floor.back());
    }
    QFile::remove(file);
    QFile::remove(link);
    return {Median(restore), Median(floor)};
}

// Loads and a join of 2 x 2 GiB by a process in a memory cgroup (v1) limited
// to 512 MiB: less memory than the files. Seconds, or why not.
QString MeasureLimited(const QString& dir)
{
    const QString group = QStringLiteral("/sys/fs/cgroup/memory/vorn-bench-%1").arg(::getpid());
    if (!QDir().mkpath(group))
        return QStringLiteral("not measured (no memory cgroup here; needs root and cgroup v1)");
    const auto cleanup = qScopeGuard([&] { QDir().rmdir(group); });
    const auto put = [&](const char* file, const QByteArray& value) {
        QFile f(group + "/" + file);
        return f.open(QIODevice::WriteOnly) && f.write(value) == value.size();
    };
    if (!put("memory.limit_in_bytes", QByteArray::number(qint64(512) << 20)))
        return QStringLiteral("not measured (the cgroup's limit cannot be set)");
    const qint64 bytes = qint64(2) << 30;
    const QString off = dir + "/big-off.bin", on = dir + "/big-on.bin", out = dir + "/big-out.bin";
    MakeFile(off, bytes, 5);
    MakeFile(on, bytes, 6);
    Settle();
    int pipe[2];
    if (::pipe(pipe) != 0)
        return QStringLiteral("not measured (no pipe)");
    const auto t0 = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        if (!put("cgroup.procs", QByteArray::number(::getpid())))
            ::_exit(4);
        QByteArray why;
        try {
            TMemoryStream offSide, onSide;
            offSide.LoadFromFile(off);
            onSide.LoadFromFile(on);
            SaveStreamsToFile(out, {&offSide, &onSide});
        } catch (const Exception& e) {
            why = e.Message().toUtf8();
        }
        if (!why.isEmpty() && ::write(pipe[1], why.constData(), why.size()) < 0)
            ::_exit(5);
        ::_exit(why.isEmpty() ? 0 : 3);
    }
    ::close(pipe[1]);
    QByteArray why(4096, '\0');
    const ssize_t n = ::read(pipe[0], why.data(), why.size());
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = Seconds(t0, Clock::now());
    for (const QString& f : {off, on, out})
        QFile::remove(f);
    if (WIFSIGNALED(status))
        return QStringLiteral("failed (killed by signal %1: out of memory in the cgroup)").arg(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        return QStringLiteral("failed (%1)").arg(QString::fromUtf8(why.left(std::max<ssize_t>(n, 0))));
    return QString::number(seconds, 'f', 3);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> sizesMiB {16, 256, 1024};
    int reps = 5;
    QString dir = QDir::currentPath() + "/bench-files";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--sizes") {
            sizesMiB.clear();
            for (const QString& s : args[i + 1].split(','))
                sizesMiB << s.toInt();
        } else if (args[i] == "--reps") {
            reps = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--dir") {
            dir = args[i + 1];
        }
    }
    QDir().mkpath(dir);
    qputenv("XDG_CONFIG_HOME", (dir + "/config").toUtf8());
    KLocalizerOnFly->InitLanguages("", "");

    std::printf("%8s %12s %12s %12s %12s %12s %12s %12s\n", "MiB/side", "vorn load1", "cat side", "vorn load2",
                "vorn join", "summed join", "vorn total", "cat pair");
    Figures last {};
    for (int mib : sizesMiB) {
        last = Measure(dir, qint64(mib) << 20, reps);
        std::printf("%8d %11.3fs %11.3fs %11.3fs %11.3fs %11.3fs %11.3fs %11.3fs   peak extra %.4f (private %.4f)\n",
                    mib, last.loadOne, last.catOne, last.loadBoth, last.join, last.joinSummed,
                    last.loadBoth + last.join, last.catPair, last.peakExtra, last.peakPrivate);
        std::fflush(stdout);
    }
    std::printf("join_vs_cat=%.3f load_vs_cat=%.3f join_peak_extra=%.4f facts_join_vs_join=%.3f\n",
                (last.loadBoth + last.join) / last.catPair, last.loadOne / last.catOne, last.peakPrivate,
                last.join / last.joinSummed);
    std::fflush(stdout);
    const InPlaceFigures inPlace = MeasureInPlace(dir, qint64(sizesMiB.last()) << 20, reps);
    std::printf("inplace_join_s=%.3f beside_join_s=%.3f floor_s=%.3f inplace_vs_floor=%.3f\n", inPlace.inPlace,
                inPlace.beside, inPlace.floor, inPlace.inPlace / inPlace.floor);
    const auto [restored, restoreFloor] = MeasureRestore(dir, qint64(sizesMiB.last()) << 21, reps);
    std::printf("restore_s=%.3f restore_dd_s=%.3f restore_vs_dd=%.3f\n", restored, restoreFloor, restored / restoreFloor);
    std::fflush(stdout);
    std::printf("limited_join_s=%s\n", qPrintable(MeasureLimited(dir)));
    std::fflush(stdout);

    // The same rounds on a file system that shares blocks: XFS with reflink
    // on a loop device in the build folder (root only).
    const QString xfs = dir + "/xfs";
    QDir().mkpath(xfs);
    if (const QString why = MountXfs(xfs, dir + "/xfs.img", qint64(6) << 30); !why.isEmpty()) {
        std::printf("xfs: not measured (%s)\n", qPrintable(why));
    } else {
        const Figures f = Measure(xfs, qint64(sizesMiB.last()) << 20, reps);
        std::printf("%8s %11.3fs %11.3fs %11.3fs %11.3fs %11.3fs %11.3fs %11.3fs   (XFS with reflink)\n", "xfs",
                    f.loadOne, f.catOne, f.loadBoth, f.join, f.joinSummed, f.loadBoth + f.join, f.catPair);
        // xfs_join_s: from Return, pressed at once after the loads, to the box.
        std::printf("xfs_join_vs_cat=%.3f xfs_join_s=%.3f xfs_summed_join_s=%.3f\n", (f.loadBoth + f.join) / f.catPair,
                    f.join, f.joinSummed);
        const InPlaceFigures x = MeasureInPlace(xfs, qint64(sizesMiB.last()) << 20, reps);
        std::printf("xfs_inplace_join_s=%.3f xfs_beside_join_s=%.3f xfs_inplace_vs_beside=%.3f\n", x.inPlace, x.beside,
                    x.inPlace / x.beside);
        Unmount(xfs);
    }
    QDir(dir).removeRecursively();
    return 0;
}
