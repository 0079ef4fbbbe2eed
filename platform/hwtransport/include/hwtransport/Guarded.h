#pragma once
// A value reached only under the lock that guards it.

#include <condition_variable>
#include <mutex>
#include <utility>

namespace hwtransport {

// Ends the process, in every build, telling what was done with a handle.
[[noreturn]] void guardFault(const char* what);

template <typename T>
class Guarded {
  public:
    template <typename... Args>
    explicit Guarded(Args&&... args) : mValue(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The value while its lock is held: the lock is taken when the object is made and let go
    // of when it goes (or for as long as the holder unlocks it). Reaching the value through a
    // handle that does not hold the lock ends the process at once, in every build, rather than
    // racing with the holder.
    class Held {
      public:
        T* operator->() const { return &value(); }
        T& operator*() const { return value(); }
        void unlock() {
            if (!held()) guardFault("unlocked a handle that does not hold its lock");
            mLock.unlock();
        }
        void lock() {
            if (held()) guardFault("locked a handle that holds its lock already");
            mLock.lock();
        }
        // Lets go of the lock until woken by a holder that changed the value.
        void wait() {
            if (!held()) guardFault("waited on a handle that does not hold its lock");
            mOwner->mChanged.wait(mLock);
        }
        void wakeAll() { mOwner->mChanged.notify_all(); }

      private:
        friend class Guarded;
        explicit Held(Guarded* owner) : mOwner(owner), mLock(owner->mLock) {}

        T& value() const {
            if (!held())
                guardFault("reached a guarded value through a handle that let go of its lock");
            return mOwner->mValue;
        }
        bool held() const { return mLock.owns_lock(); }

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
