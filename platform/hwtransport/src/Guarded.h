#pragma once
// A value reached only under the lock that guards it.

#include <condition_variable>
#include <mutex>
#include <utility>

namespace hwtransport {

template <typename T>
class Guarded {
  public:
    template <typename... Args>
    explicit Guarded(Args&&... args) : mValue(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The value while its lock is held: the lock is taken when the object is made and let go
    // of when it goes (or for as long as the holder unlocks it).
    class Held {
      public:
        T* operator->() const { return &mOwner->mValue; }
        T& operator*() const { return mOwner->mValue; }
        void unlock() { mLock.unlock(); }
        void lock() { mLock.lock(); }
        // Lets go of the lock until woken by a holder that changed the value.
        void wait() { mOwner->mChanged.wait(mLock); }
        void wakeAll() { mOwner->mChanged.notify_all(); }

      private:
        friend class Guarded;
        explicit Held(Guarded* owner) : mOwner(owner), mLock(owner->mLock) {}

        Guarded* mOwner;
        std::unique_lock<std::mutex> mLock;
    };

    Held lock() { return Held(this); }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    T mValue;
};

}  // namespace hwtransport
