/*
 * Each command is recorded, counted and possibly held under one mutex, and answered after the
 * mutex is released. Tests steer it from their own thread: hold() and setMode() change how
 * commands are treated, while waitEntered() and sent() tell how far they got. A condition variable
 * wakes both a held command and a waiting test.
 */
#pragma once
// A post-processing service of this process that records the commands it gets and answers
// them as told; it can hold a command until released, so tests can queue requests behind it.

#include <hidl/Status.h>
#include <vendor/display/postproc/1.0/IDisplayPostproc.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct FakePostproc : ::vendor::display::postproc::V1_0::IDisplayPostproc {
    using Result = ::vendor::display::postproc::V1_0::Result;
    enum class Mode { kOk, kFail, kNoAnswer, kTransportError };

    ::android::hardware::Return<void> sendPostprocCommand(
        const ::android::hardware::hidl_string& cmd, sendPostprocCommand_cb cb) override {
        Mode how;
        {
            std::unique_lock<std::mutex> l(lock);
            // Recorded before the hold and whatever the mode, so sent() also lists held and failed
            // commands.
            commands.push_back(cmd);
            ++entered;
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test call hold(false); the mode is read
            // afterwards, so a change made during the hold applies.
            changed.wait(l, [&] { return !held; });
            how = mode;
        }
        switch (how) {
            case Mode::kOk:
                cb(Result::OK, "done");
                break;
            case Mode::kFail:
                cb(Result::ERROR, "not done");
                break;
            case Mode::kNoAnswer:
                break;
            case Mode::kTransportError:
                return ::android::hardware::Status::fromExceptionCode(
                    ::android::hardware::Status::EX_TRANSACTION_FAILED);
        }
        return ::android::hardware::Void();
    }

    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> l(lock);
        return commands;
    }
    void clear() {
        std::lock_guard<std::mutex> l(lock);
        // Leaves the entered count alone, so waitEntered() keeps counting from construction.
        commands.clear();
    }
    void setMode(Mode m) {
        std::lock_guard<std::mutex> l(lock);
        mode = m;
    }
    void hold(bool on) {
        std::lock_guard<std::mutex> l(lock);
        held = on;
        changed.notify_all();
    }
    void waitEntered(int n) {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return entered >= n; });
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> commands;
    Mode mode = Mode::kOk;
    bool held = false;
    int entered = 0;
};
