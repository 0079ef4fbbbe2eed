#pragma once
// A thread object: run() starts a thread that calls threadLoop() while it answers true and no
// exit was requested. The running thread holds a strong reference to the object.

#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <condition_variable>
#include <mutex>

namespace android {

enum {
    PRIORITY_DEFAULT = 0,
    PRIORITY_URGENT_DISPLAY = -8,
    PRIORITY_DISPLAY = -4,
};

class Thread : public virtual RefBase {
public:
    explicit Thread(bool canCallJava = true);
    ~Thread() override;

    // A priority the process may not take (raising it needs privileges) leaves the thread at
    // its default priority: the thread starts all the same.
    virtual status_t run(const char* name, int32_t priority = PRIORITY_DEFAULT, size_t stack = 0);
    virtual void requestExit();
    virtual status_t readyToRun();

    // Requests an exit and waits until threadLoop has returned (not from the thread itself).
    status_t requestExitAndWait();
    status_t join();
    bool isRunning() const;

protected:
    bool exitPending() const;

private:
    virtual bool threadLoop() = 0;
    static void* entry(void* self);

    mutable std::mutex mLock;
    std::condition_variable mExited;
    bool mRunning = false;
    bool mExitPending = false;
    unsigned long mTid = 0;
};

}  // namespace android
