// The offline tuning tool, run as a program in a directory holding its input/.
#include <device/test_root.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "haptic_fixture.h"

using namespace haptic_test;

namespace {

struct ToolRun {
    // The exit code, or -1 if the tool did not exit normally, for example when a signal ended it.
    int status;
    std::string log;
};

ToolRun runTool(const device::TestRoot& dir) {
    const std::string logPath = dir.host("/tool.log");
    device::Environment env;
    char* const* envp = env.entries();
    pid_t pid = fork();
    if (pid == 0) {
        // The tool finds input/ relative to its working directory. Codes 100 and 101 tell a failed
        // chdir or exec from the tool's own result, and _exit keeps the child from running the
        // test program's exit handlers.
        if (chdir(dir.dir().c_str()) != 0) _exit(100);
        int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        execle(HAPTIC_TOOL_PATH, HAPTIC_TOOL_PATH, static_cast<char*>(nullptr), envp);
        _exit(101);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("/tool.log")};
}

TEST(HapticTool, RunsTheAlgorithmOverAPcmFile) {
    device::TestRoot dir;
    ModeRecord r = passRecord(480);
    r.trig_mode = 1;
    r.multi_lvl = 5;
    dir.write("/input/quorix_haptic_params.bin", packed(paramsWith(r)));
    dir.write("/input/qx8697_haptic", registerText("94"));
    dir.write("/input/haptic_audio", "");
    dir.write("/odm/firmware/quorix_haptic_gun_params.bin", packed(GunFile{}));

    // 40000 bytes: two full pieces and a short one.
    std::string pcm(40000, '\0');
    // Sets the high byte of every fourth little-endian 16-bit sample, which makes it 0x1000 =
    // 4096, and leaves the others at 0.
    for (size_t i = 0; i + 1 < pcm.size(); i += 8) pcm[i + 1] = 0x10;
    dir.write("/input/audio_16bit.pcm", pcm);
    ToolRun ok = runTool(dir);
    EXPECT_EQ(ok.status, 0) << ok.log;
    EXPECT_NE(ok.log.find("quorix haptic init ok"), std::string::npos) << ok.log;
    EXPECT_NE(ok.log.find("[QUORIX] [INF] readPCMData: read file data end"), std::string::npos);
    EXPECT_NE(ok.log.find("[QUORIX] [INF] main: read file end"), std::string::npos);
    EXPECT_NE(ok.log.find("quorix haptic test end!"), std::string::npos);
    // The node was written empty above, so any content now comes from the run.
    EXPECT_NE(dir.read("/input/haptic_audio"), "");

    dir.remove("/input/audio_16bit.pcm");
    ToolRun missing = runTool(dir);
    // A missing PCM file does not change the exit code, so only the log shows it.
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.log.find("open file failed"), std::string::npos);
    EXPECT_NE(missing.log.find("read file error"), std::string::npos);

    dir.remove("/input/quorix_haptic_params.bin");
    ToolRun noParams = runTool(dir);
    // An exit status keeps just 8 bits, so -1 arrives as 255.
    EXPECT_EQ(noParams.status, 255);
    EXPECT_NE(noParams.log.find("quorix haptic init failed"), std::string::npos);
}

}  // namespace
