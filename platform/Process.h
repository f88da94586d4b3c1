// Helper programs (file dialogs, the desktop's URL opener) started with an
// argument vector, never through a shell. A program's standard output can be
// read without blocking, bounded in length; its end is reaped without
// blocking. The headless twin answers from a script and records what was
// started. Main-thread role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qel {
namespace platform {

struct CProcessStatus {
    bool ended = false;     // the program has ended and was reaped
    int exitCode = -1;      // its exit code; -1 when it was ended by a signal
    bool overflow = false;  // it wrote more than the limit: the output is cut there
};

class CProcessService {
public:
    virtual ~CProcessService() = default;
    // True when `name` is an executable file in a folder of $PATH.
    virtual bool findProgram(const std::string& name) = 0;
    // Starts argv[0], looked up in $PATH, with the arguments; standard input
    // reads nothing, standard output is kept when `captureOutput`, else
    // dropped. Returns the program's id (never 0), or 0 with `error` set.
    virtual uint64_t start(const std::vector<std::string>& argv, bool captureOutput, std::string& error) = 0;
    // Appends the output written since the last call, up to `limit` bytes in
    // all, and tells whether the program has ended. Never waits. An ended
    // program's id is released by this call; an unknown id reads as ended.
    virtual CProcessStatus poll(uint64_t id, std::string& output, size_t limit) = 0;
    // Stops watching the program: it is ended (SIGTERM) when still running
    // and reaped later, without waiting.
    virtual void release(uint64_t id) = 0;
    // Reaps what has ended among released and detached programs; never
    // waits. Returns how many are still running.
    virtual int reapDetached() = 0;
    // Starts a program whose output and end nobody reads: it is reaped by
    // reapDetached, which a main-loop timer calls until none is left.
    virtual bool startDetached(const std::vector<std::string>& argv, std::string& error) = 0;
};

// The headless twin: programs named in the script "run" and answer at once
// with their output and exit code; others are not found.
class CScriptedProcessService : public CProcessService {
public:
    struct CAnswer {
        std::string output;
        int exitCode = 0;
        bool pending = false;  // running until finish() is called
    };

    bool findProgram(const std::string& name) override;
    uint64_t start(const std::vector<std::string>& argv, bool captureOutput, std::string& error) override;
    CProcessStatus poll(uint64_t id, std::string& output, size_t limit) override;
    void release(uint64_t id) override;
    int reapDetached() override { return 0; }
    bool startDetached(const std::vector<std::string>& argv, std::string& error) override;

    // The answer of every later start of `program`.
    void script(const std::string& program, const CAnswer& answer);
    // Lets a pending program end with its answer.
    void finish(uint64_t id);
    // Every argument vector started so far, in order.
    std::vector<std::vector<std::string>> started;
    // Programs released while still running.
    int releasedRunning = 0;

private:
    struct CRunning {
        CAnswer answer;
    };
    std::map<std::string, CAnswer> m_script;
    std::map<uint64_t, CRunning> m_running;
    uint64_t m_nextId = 1;
};

// The current service (never null): the POSIX one unless another is installed.
CProcessService* processService();
// Installs a service (kept by the caller); null restores the POSIX one.
void processSetService(CProcessService* service);

}  // namespace platform
}  // namespace qel
