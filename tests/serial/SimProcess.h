// Runs rm7000-sim as a child process on a pseudo-terminal for a test, and writes the registry file
// that maps COM ports to simulators. The simulator is stopped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class SimProcess {
  public:
    // Starts the simulator with `args` (a frame log is added); Path() is empty when it failed.
    explicit SimProcess(const std::vector<std::string>& args, const std::string& logPath) : m_log(logPath) {
        std::vector<std::string> all{RM7000_SIM_PATH, "--log", logPath};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The simulator goes with the test process, even when a test crashes, so that no
            // orphan keeps the test runner's output open.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (m_pid < 0) {
            ::close(out[0]);
            return;
        }
        m_path = ReadLine(out[0]);
        ::close(out[0]);
    }
    ~SimProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Path() const { return m_path; }
    // Sends the simulator a signal (SIGUSR1 pulls its adapter out, SIGUSR2 plugs it back in).
    void Signal(int signal) const {
        if (m_pid > 0) ::kill(m_pid, signal);
    }

    // The simulator's log lines that begin with `prefix`.
    std::vector<std::string> LogLines(const std::string& prefix = "") const {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        }
        return lines;
    }

  private:
    static std::string ReadLine(int fd) {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    pid_t m_pid = -1;
    std::string m_path;
    std::string m_log;
};

// Polls a condition on outside state (a file the simulator writes); false after ten seconds.
template <class Pred>
bool PollUntil(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        ::usleep(10000);
    }
    return pred();
}

// A scratch directory for one test, removed afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        char name[] = "/tmp/gwlink-serial-XXXXXX";
        if (::mkdtemp(name) != nullptr) m_path = name;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Writes a registry file with the serial device type's values and COM port mappings, and points
// GWLINK_REGISTRY at it.
inline void WriteSerialRegistry(const std::string& file, const std::vector<std::string>& values,
                                const std::vector<std::pair<std::string, std::string>>& ports) {
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR
                            "\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial";
    std::ofstream out(file);
    out << "Windows Registry Editor Version 5.00\n\n[" << key << "]\n";
    for (const std::string& v : values) out << v << "\n";
    out << "\n[" << key << "\\Ports]\n";
    for (const auto& [com, path] : ports) out << "\"" << com << "\"=\"" << path << "\"\n";
    out.close();
    ::setenv("GWLINK_REGISTRY", file.c_str(), 1);
}
