#pragma once
// Measuring a benchmark's runs: each in a child process of its own, so that
// its CPU time and peak memory are its own, and the sources generated once
// by the ffmpeg command line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct Run {
    double seconds = 0;
    double user = 0;    // CPU seconds of the child and what it ran
    double system = 0;
    long peakKiB = 0;
    bool ok = false;
};

inline double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs `work` in a child process, so that its CPU time and peak memory are
// its own.
template <class Work>
Run Measure(Work work) {
    sync();
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.user = Seconds(usage.ru_utime);
    run.system = Seconds(usage.ru_stime);
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A program run directly, so that no shell counts into its figures.
inline bool Exec(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `name` in `dir`, made by the ffmpeg command line from `inputs` with
// `codecs` the first time and reused after.
inline fs::path Source(const fs::path& dir, const std::string& name, const std::string& inputs,
                       const std::string& codecs) {
    const fs::path file = dir / name;
    if (!fs::exists(file)) {
        const fs::path partial = dir / ("partial-" + name);
        std::printf("generating %s\n", name.c_str());
        std::fflush(stdout);
        if (!Shell("ffmpeg -y -nostdin -hide_banner -loglevel error " + inputs + " " + codecs + " '" +
                   partial.string() + "'"))
            std::exit(1);
        fs::rename(partial, file);
    }
    return file;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace bench
