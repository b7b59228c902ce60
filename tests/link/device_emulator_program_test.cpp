// The emulator as its own program (build/tests/device_emulator), as the README tells a user to
// run it: its first line is a port that answers the device's requests, and it ends cleanly on
// SIGTERM.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string ProgramPath()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "device_emulator";
}

// Reads from `fd` until `done` holds or five seconds pass.
template <class Done>
void ReadUntil(int fd, std::string& into, Done done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done() && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) into.append(buf, static_cast<size_t>(n));
        else if (n == 0) break;
    }
}

}  // namespace

TEST(DeviceEmulatorProgram, PrintsItsPortServesAndEndsOnSigterm)
{
    const std::string program = ProgramPath();
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string printed;
    ReadUntil(out[0], printed, [&] { return printed.find('\n') != std::string::npos; });
    const std::string port = printed.substr(0, printed.find('\n'));
    EXPECT_EQ(port.rfind("/dev/pts/", 0), 0u) << printed;

    // The status request of post 1; the reply starts with STX and the state's pair (an idle
    // dispenser: state '0').
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << port;
    if (fd >= 0) {
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        const uint8_t request[] = {0x7F, 0x02, 0x21, 0x5E, 0x31, 0x4E, 0x03, 0x03, 0x53};
        EXPECT_EQ(::write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
        std::string reply;
        ReadUntil(fd, reply, [&] { return reply.size() >= 3 && reply.find("\x03\x03", 3) != std::string::npos; });
        EXPECT_EQ(reply.substr(0, 3), std::string("\x02\x30\x4F"));
        ::close(fd);
        // ... and shows the request on its output.
        ReadUntil(out[0], printed, [&] { return printed.find("< 7F 02 21 5E 31 4E 03 03 53\n") != std::string::npos; });
        EXPECT_NE(printed.find("< 7F 02 21 5E 31 4E 03 03 53\n"), std::string::npos) << printed;
    }

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    pid_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the emulator did not end on SIGTERM";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(out[0]);
}
