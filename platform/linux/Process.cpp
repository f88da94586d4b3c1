/*
 * Runs other programs as child processes and offers a scripted service that answers from a table
 * instead of starting anything. In the POSIX service, start spawns a child and files its pid and
 * output pipe under an id; poll collects output and reaps the child; release gives up on it early.
 * Released and detached pids go to a second list, which a main-loop timer empties so that they do
 * not stay as zombies. One mutex guards both tables, and it is not recursive, so detach and
 * reapDetached must be called without it. processService picks the service that callers get.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/MainLoop.h"

extern char** environ;

namespace qel {
namespace platform {

namespace {

constexpr double kReapPeriod = 0.25;

class CPosixProcessService : public CProcessService {
public:
    bool findProgram(const std::string& name) override;
    uint64_t start(const std::vector<std::string>& argv, bool captureOutput, std::string& error) override;
    CProcessStatus poll(uint64_t id, std::string& output, size_t limit) override;
    void release(uint64_t id) override;
    int reapDetached() override;
    bool startDetached(const std::vector<std::string>& argv, std::string& error) override;

private:
    struct CChild {
        pid_t pid = -1;
        int fd = -1;  // read end of its standard output, or -1
        // Counts the bytes read so far, including those dropped beyond the caller's limit, so that
        // poll can tell an overflow.
        size_t total = 0;
    };
    // Spawns with standard input from /dev/null and standard output into
    // `outFd` (-1: /dev/null); standard error is dropped.
    static pid_t spawn(const std::vector<std::string>& argv, int outFd, std::string& error);
    // Keeps the pid for reapDetached and makes sure the reap timer runs.
    void detach(pid_t pid);
    static void onReapTimer(void* self);

    std::mutex m_mutex;
    std::map<uint64_t, CChild> m_children;
    std::vector<pid_t> m_detached;
    // Starts at 1 because start returns 0 for failure.
    uint64_t m_nextId = 1;
    // 0 while no timer is registered; detach goes by this to decide whether to add one.
    uint64_t m_reapTimer = 0;
};

// Takes bare names only. Empty and relative PATH entries are skipped: "/usr/bin::bin:/opt" tries
// /usr/bin and /opt.
bool CPosixProcessService::findProgram(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= folders.size()) {
        size_t to = folders.find(':', from);
        if (to == std::string::npos) to = folders.size();
        const std::string folder = folders.substr(from, to - from);
        from = to + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string file = folder + "/" + name;
        struct stat st;
        // The regular-file test is needed because X_OK also holds for folders that can be
        // searched.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    }
    return false;
}

pid_t CPosixProcessService::spawn(const std::vector<std::string>& argv, int outFd, std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "No program to start.";
        return -1;
    }
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; the cast only
    // satisfies the char* const[] parameter.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate at descriptor 1 stays open across exec, while the pipe's own descriptors are
    // close-on-exec, so the program gets no spare pipe ends.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A signal mask and ignored signals survive exec. The program therefore starts with nothing
    // blocked and with SIGPIPE and SIGCHLD at their defaults, whatever this process has set for
    // itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the text is made from rc and not from
    // errno.
    if (rc != 0) {
        error = "Unable to start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Returns 0 with error filled in on failure. Without captureOutput both descriptors stay -1, which
// spawn turns into /dev/null and poll takes as nothing to read.
uint64_t CPosixProcessService::start(const std::vector<std::string>& argv, bool captureOutput, std::string& error) {
    int fds[2] = {-1, -1};
    if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("Unable to make a pipe: ") + std::strerror(errno);
        return 0;
    }
    const pid_t pid = spawn(argv, fds[1], error);
    // Only the child should hold the write end: a copy kept here would leak and keep the read end
    // from ever reaching end of file.
    if (fds[1] >= 0) ::close(fds[1]);
    if (pid < 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        return 0;
    }
    // poll reads until the pipe is empty while holding m_mutex, so a blocking read would stall
    // every caller. The flag affects the read end alone; the program's writes still block as
    // usual.
    if (fds[0] >= 0) ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t id = m_nextId++;
    CChild& child = m_children[id];
    child.pid = pid;
    child.fd = fds[0];
    return id;
}

// Does not wait for the child. The limit covers the output of all polls of one id together. The
// poll that reports the end also forgets the id; an unknown id is reported as ended.
CProcessStatus CPosixProcessService::poll(uint64_t id, std::string& output, size_t limit) {
    CProcessStatus status;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_children.find(id);
    if (it == m_children.end()) {
        status.ended = true;
        return status;
    }
    CChild& child = it->second;
    int wstatus = 0;
    const pid_t reaped = ::waitpid(child.pid, &wstatus, WNOHANG);
    // The reads below overwrite errno; a child the system reaped itself
    // (SIGCHLD ignored) is gone all the same.
    const bool reapedElsewhere = reaped < 0 && errno == ECHILD;
    // Read after the reap test, so that an ended program's last output is in.
    char buffer[4096];
    // Reading goes on past the limit, because a program facing a full pipe would block and not
    // end.
    while (child.fd >= 0) {
        const ssize_t n = ::read(child.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file; a negative result is usually EAGAIN, meaning the pipe is empty for
        // now.
        if (n <= 0) break;
        // With a limit of 5000, reads of 4096 and 2000 bytes append 4096 and then 904; total
        // becomes 6096, which sets overflow. Exactly 5000 bytes would not.
        const size_t room = child.total < limit ? limit - child.total : 0;
        const size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        output.append(buffer, take);
        child.total += static_cast<size_t>(n);
    }
    status.overflow = child.total > limit;
    if (reaped == child.pid || reapedElsewhere) {
        status.ended = true;
        // A program ended by a signal, or one whose status was already collected elsewhere, has no
        // exit code and gives -1.
        status.exitCode = reaped == child.pid && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        if (child.fd >= 0) ::close(child.fd);
        m_children.erase(it);
    }
    return status;
}

// Asks the child to end and leaves the reaping to the timer. Since poll erases an entry as it
// reaps, a release after the end finds nothing and signals no pid that the system may have reused.
void CPosixProcessService::release(uint64_t id) {
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_children.find(id);
        if (it == m_children.end()) return;
        pid = it->second.pid;
        if (it->second.fd >= 0) ::close(it->second.fd);
        m_children.erase(it);
    }
    ::kill(pid, SIGTERM);
    detach(pid);
}

int CPosixProcessService::reapDetached() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index moves on only when an entry stays, since erasing shifts the next pid into its
    // place.
    for (size_t i = 0; i < m_detached.size();) {
        const pid_t r = ::waitpid(m_detached[i], nullptr, WNOHANG);
        if (r == m_detached[i] || (r < 0 && errno == ECHILD))
            m_detached.erase(m_detached.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    return static_cast<int>(m_detached.size());
}

void CPosixProcessService::onReapTimer(void* self) {
    auto* service = static_cast<CPosixProcessService*>(self);
    if (service->reapDetached() > 0) return;
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> lock(service->m_mutex);
        // A pid may have been added after reapDetached let go of the lock; the timer must then
        // stay.
        if (!service->m_detached.empty()) return;
        timer = service->m_reapTimer;
        // Cleared under the lock, so that a later detach sees no timer and adds a new one.
        service->m_reapTimer = 0;
    }
    if (timer) mainLoop().removeTimer(timer);
}

void CPosixProcessService::detach(pid_t pid) {
    bool needTimer = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_detached.push_back(pid);
        needTimer = m_reapTimer == 0;
    }
    if (!needTimer) return;
    uint64_t timer = 0;
    // If no timer can be added, the pid stays listed and m_reapTimer stays 0, so the next detach
    // tries again.
    if (mainLoop().addTimer(kReapPeriod, kReapPeriod, onReapTimer, this, &timer) != 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reapTimer = timer;
}

bool CPosixProcessService::startDetached(const std::vector<std::string>& argv, std::string& error) {
    const pid_t pid = spawn(argv, -1, error);
    if (pid < 0) return false;
    detach(pid);
    return true;
}

CProcessService* g_installedProcessService = nullptr;

CPosixProcessService& posixService() {
    static CPosixProcessService service;
    return service;
}

}  // namespace

// --- the headless twin

bool CScriptedProcessService::findProgram(const std::string& name) { return m_script.count(name) > 0; }

// The answer is copied into the running entry, so a later script() call changes only programs
// started after it.
uint64_t CScriptedProcessService::start(const std::vector<std::string>& argv, bool, std::string& error) {
    if (argv.empty() || !m_script.count(argv[0])) {
        error = "Unable to start " + (argv.empty() ? std::string() : argv[0]) + ": No such file or directory";
        return 0;
    }
    started.push_back(argv);
    const uint64_t id = m_nextId++;
    m_running[id].answer = m_script[argv[0]];
    return id;
}

// A pending answer reports a running program without output until finish() is called. After that
// one poll delivers everything, cut to the limit, and forgets the id.
CProcessStatus CScriptedProcessService::poll(uint64_t id, std::string& output, size_t limit) {
    CProcessStatus status;
    auto it = m_running.find(id);
    if (it == m_running.end()) {
        status.ended = true;
        return status;
    }
    if (it->second.answer.pending) return status;
    const std::string& text = it->second.answer.output;
    output.append(text, 0, limit);
    status.overflow = text.size() > limit;
    status.ended = true;
    status.exitCode = it->second.answer.exitCode;
    m_running.erase(it);
    return status;
}

// Counts only ids still held, so releasing one whose end was already polled leaves the count
// alone.
void CScriptedProcessService::release(uint64_t id) {
    if (m_running.erase(id) > 0) ++releasedRunning;
}

bool CScriptedProcessService::startDetached(const std::vector<std::string>& argv, std::string& error) {
    const uint64_t id = start(argv, false, error);
    if (!id) return false;
    m_running.erase(id);
    return true;
}

void CScriptedProcessService::script(const std::string& program, const CAnswer& answer) { m_script[program] = answer; }

void CScriptedProcessService::finish(uint64_t id) {
    auto it = m_running.find(id);
    if (it != m_running.end()) it->second.answer.pending = false;
}

CProcessService* processService() { return g_installedProcessService ? g_installedProcessService : &posixService(); }

// Null brings back the POSIX service. The pointer is not owned here, so the service must outlive
// its use.
void processSetService(CProcessService* service) { g_installedProcessService = service; }

}  // namespace platform
}  // namespace qel
