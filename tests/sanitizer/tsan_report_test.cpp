// ThreadSanitizer build only. tests/tsan.supp must leave every race with a frame of ours on
// either side reported, window steps included: Qt's frames sit under every step the window
// thread runs, so an entry that matches Qt's frames anywhere in a report hides them all. Each
// case runs planted_races under the sanitizer with that file alone and reads what it printed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string errors;  // what the program wrote to stderr
};

// Runs planted_races `which` with the suppressions file as the sanitizer's only option.
Outcome RunPlanted(const std::string& which)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("TSAN_OPTIONS=", 0) != 0)
            env.emplace_back(*e);
    }
    // A report makes the program's exit status 66 instead of what main returned.
    env.push_back("TSAN_OPTIONS=suppressions=" TSAN_SUPPRESSIONS " exitcode=66 halt_on_error=0");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome run;
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string program = PLANTED_RACES;
    char* argv[] = {program.data(), const_cast<char*>(which.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err[0], buf, sizeof buf)) > 0)
            run.errors.append(buf, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(err[0]);
    return run;
}

// The frames the report must show on its two sides.
struct Planted {
    const char* which;
    const char* step;    // the window thread's side (the first poster's, for two posters)
    const char* worker;  // the worker's side
};

void PrintTo(const Planted& c, std::ostream* os) { *os << c.which; }

class PlantedRace : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedRace, IsReportedWithBothSides)
{
    const Planted& c = GetParam();
    const Outcome run = RunPlanted(c.which);
    EXPECT_EQ(run.exitCode, 66) << run.errors;
    EXPECT_NE(run.errors.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.step), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.worker), std::string::npos) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedRace,
                         ::testing::Values(Planted{"runonui-step", "PlantedWindowStep", "PlantedWorkerWrite"},
                                           Planted{"posted-step", "PlantedWindowStep", "PlantedWorkerWrite"},
                                           Planted{"qthread-step", "PlantedWindowStep", "PlantedWorkerWrite"},
                                           Planted{"two-posters", "PlantedPosterWrite", "PlantedWorkerWrite"}),
                         [](const ::testing::TestParamInfo<Planted>& info) {
                             std::string name = info.param.which;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// The hand-overs themselves must be seen as orderings, or every window step would be
// reported and the file would need its blanket entries back.
TEST(OrderedHandOver, IsNotReported)
{
    const Outcome run = RunPlanted("ordered");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("ThreadSanitizer"), std::string::npos) << run.errors;
}

}  // namespace
