#pragma once
// Runs tasks one after another, in the order pushed, on a thread of its own.

#include <stddef.h>

#include <functional>
#include <memory>

namespace android {
namespace hardware {
namespace details {

class TaskRunner {
  public:
    using Task = std::function<void(void)>;

    TaskRunner();
    // Tasks already queued still run, on the runner's thread, after the runner is gone.
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Accepts at most limit tasks waiting at a time.
    void start(size_t limit);
    // False when the runner was not started or limit tasks are already waiting.
    bool push(const Task& task);

  private:
    struct Queue;
    std::shared_ptr<Queue> mQueue;
};

}  // namespace details
}  // namespace hardware
}  // namespace android
