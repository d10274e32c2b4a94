// The whole front-panel program, `frontis --fake` on Mesa's off-screen display
// and its software renderer (EGL_PLATFORM=surfaceless and
// LIBGL_ALWAYS_SOFTWARE=1 are set when the environment leaves them unset),
// under an empty temporary root: no FPGA, no device is opened.
//
// BM_ProgramFrame runs the built program as a child process with --debug and
// reads its once-a-second status line. After two lines of warm-up it samples
// the child's CPU time (user + system, all threads, from /proc) at each line
// until at least 300 frames have passed, frames being each line's rate times
// the time since the line before. The floor is measured in the same run, in
// this process, before the program starts: a 1024 x 768 off-screen display
// (the size --fake draws) whose frames only clear, read back as RGB565 and
// present, over 300 frames. Counters: program_cpu_us and floor_cpu_us per
// frame, their ratio, the frames measured and the program's peak resident
// memory (peak_rss_MiB, from its rusage); also clear_present_cpu_us, the same
// floor without the read-back (which the program skips without the FPGA),
// and ratio_to_clear_present.
#include <display/DisplayZephra.h>
#include <display/readRgb565.h>
#include <gl/GlApi.h>
#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>
#include <gldrivertest/GlDriver.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kFrames = 300;

double cpuSecondsOf(rusage const& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSecondsOf(usage);
}

// CPU seconds of a running process, all its threads: fields 14 and 15 of
// /proc/<pid>/stat, in clock ticks.
double processCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string const stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stol(field);
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// withReadback: the frame is read back as RGB565 before it is presented, as
// the LCD hand-off does on the unit; without the FPGA the program does not.
double floorCpuSecondsPerFrame(bool withReadback) {
    fpgatest::FakeSystemTree root;
    DisplayZephra display(nullptr, "", true, root.root());
    std::vector<std::uint8_t> lcd(std::size_t(display.width()) * std::size_t(display.height()) * 2);
    std::vector<std::uint8_t> staging;
    auto frame = [&] {
        glClearColor(0.2f, 0.1f, 0.05f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (withReadback)
            readRgb565(display.width(), display.height(), lcd.data(), staging);
        display.present();
    };
    for (int i = 0; i < 10; ++i)
        frame();
    double const start = selfCpuSeconds();
    for (int i = 0; i < kFrames; ++i)
        frame();
    return (selfCpuSeconds() - start) / kFrames;
}

// The program as a child: standard input and output are pipes of ours.
class Program {
public:
    Program(std::string const& root, std::string const& work) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        keys_ = in[1];
        status_ = out[0];
        std::vector<std::string> words{FRONTIS_PROGRAM, "--fake", "--debug"};
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> added = gldrivertest::childEnvironment();
        added.push_back("FRONTIS_ROOT=" + root);
        auto isAdded = [&added](char const* entry) {
            for (auto const& a : added)
                if (std::strncmp(entry, a.c_str(), a.find('=') + 1) == 0)
                    return true;
            return false;
        };
        std::vector<char*> envp;
        for (char** entry = environ; *entry; ++entry)
            if (!isAdded(*entry))
                envp.push_back(*entry);
        for (auto& a : added)
            envp.push_back(a.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        int const error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (error != 0)
            throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(keys_);
        close(status_);
    }

    pid_t pid() const { return pid_; }

    // The frame rate of the next status line; throws when none comes within 30 s.
    double nextRate() {
        for (;;) {
            std::size_t const end = text_.find(" fps", scanned_);
            if (end != std::string::npos) {
                std::size_t const start = text_.rfind('\r', end);
                scanned_ = end + 4;
                if (start != std::string::npos)
                    return std::stod(text_.substr(start + 1, end - start - 1));
                continue;
            }
            pollfd p{status_, POLLIN, 0};
            char chunk[4096];
            ssize_t n = 0;
            if (poll(&p, 1, 30000) <= 0 || (n = read(status_, chunk, sizeof chunk)) <= 0)
                throw std::runtime_error("the program wrote no status line");
            text_.append(chunk, std::size_t(n));
        }
    }

    // Escape, then the program's resource use once it has ended.
    rusage finish() {
        char const escape = 27;
        if (write(keys_, &escape, 1) != 1)
            throw std::runtime_error("cannot send Escape");
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, 0, &usage) != pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the program did not end with status 0");
        pid_ = -1;
        return usage;
    }

private:
    pid_t pid_ = -1;
    int keys_ = -1;
    int status_ = -1;
    std::string text_;
    std::size_t scanned_ = 0;
};

void BM_ProgramFrame(benchmark::State& state) {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    loadGlLibraries();
    for (auto _ : state) {
        double const floor = floorCpuSecondsPerFrame(true);
        double const clearAndPresent = floorCpuSecondsPerFrame(false);
        fpgatest::FakeSystemTree root, work;
        Program program(root.root().root().string(), work.root().root().string());
        program.nextRate(); // the first period holds the start
        program.nextRate();
        auto last = std::chrono::steady_clock::now();
        double const cpuStart = processCpuSeconds(program.pid());
        double frames = 0;
        double cpu = 0;
        while (frames < kFrames) {
            double const rate = program.nextRate();
            auto const now = std::chrono::steady_clock::now();
            frames += rate * std::chrono::duration<double>(now - last).count();
            last = now;
            cpu = processCpuSeconds(program.pid()) - cpuStart;
        }
        rusage const usage = program.finish();
        double const perFrame = cpu / frames;
        state.SetIterationTime(perFrame);
        state.counters["frames"] = frames;
        state.counters["program_cpu_us"] = perFrame * 1e6;
        state.counters["floor_cpu_us"] = floor * 1e6;
        state.counters["ratio"] = perFrame / floor;
        state.counters["clear_present_cpu_us"] = clearAndPresent * 1e6;
        state.counters["ratio_to_clear_present"] = perFrame / clearAndPresent;
        state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    }
}

} // namespace

BENCHMARK(BM_ProgramFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
