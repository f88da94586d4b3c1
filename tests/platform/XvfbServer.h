// An Xvfb server of a test suite's own, on the first free display of a range.
// The server dies with the test process, even when that ends early.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {

// The full path of `program` on PATH, empty when it is not there.
inline std::string onPath(const char* program) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string file = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(file.c_str(), X_OK) == 0) return file;
        start = end + 1;
    }
    return "";
}

class CXvfbServer {
public:
    // Starts a server on a display from :first to :last - 1 with one screen of
    // `screen` ("WxHxD"). Afterwards either display() names it, or skip() or
    // failure() says why not.
    void start(int first, int last, const char* screen) {
        m_skip.clear();
        m_failure.clear();
        // The server's desktop is at scale 1: a scale of the caller's desktop does not apply.
        ::unsetenv("GDK_SCALE");
        const std::string xvfb = onPath("Xvfb");
        if (xvfb.empty()) {
            m_skip = "Xvfb is not installed";
            return;
        }
        for (int n = first; n < last && m_pid <= 0; ++n) startOn(xvfb, n, screen);
        if (m_pid <= 0)
            m_failure = "could not start Xvfb on any display from :" + std::to_string(first) +
                        " to :" + std::to_string(last - 1);
    }
    // Asks the server to end; one that is still there after five seconds is
    // killed.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) != 0) {
                m_pid = 0;
                return;
            }
            ::usleep(10000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

    const std::string& display() const { return m_display; }
    const std::string& skip() const { return m_skip; }
    const std::string& failure() const { return m_failure; }

private:
    void startOn(const std::string& xvfb, int n, const char* screen) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st;
        if (::stat(socket.c_str(), &st) == 0 || ::stat(lock.c_str(), &st) == 0) return;  // in use
        const std::string name = ":" + std::to_string(n);
        std::vector<std::string> args = {"Xvfb", name, "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) return;
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execv(xvfb.c_str(), argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;  // lost the display to another server
            // The lock names the server that holds the display: one that
            // another process started at the same time is not ours.
            const pid_t holder = ::stat(socket.c_str(), &st) == 0 ? lockHolder(lock) : 0;
            if (holder == pid) {
                m_pid = pid;
                m_display = name;
                return;
            }
            if (holder > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    // The process id in a server's lock file; 0 when unreadable.
    static pid_t lockHolder(const std::string& lock) {
        const int fd = ::open(lock.c_str(), O_RDONLY);
        if (fd < 0) return 0;
        char text[32] = {};
        const ssize_t n = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
        return n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
    }

    pid_t m_pid = 0;
    std::string m_display;
    std::string m_skip;
    std::string m_failure;
};

}  // namespace qeltest
