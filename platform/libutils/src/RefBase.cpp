/*
 * Implements the two counts. Each strong reference also holds a weak one, so the block of counts
 * stays valid while an object is deleted from decStrong. Under the strong lifetime the last
 * decStrong deletes the object and the last decWeak frees the block; under the weak lifetime the
 * last decWeak deletes the object, whose destructor frees the block.
 */
#include <utils/RefBase.h>

#include <atomic>

namespace android {

namespace {
// Marks an object that never had a strong reference, as distinct from one whose count fell back to
// zero. The first incStrong takes it off again: 268435456 becomes 268435457, then 1.
constexpr int32_t kInitialStrong = 1 << 28;
}

class RefBase::weakref_impl : public RefBase::weakref_type {
public:
    explicit weakref_impl(RefBase* base) : mStrong(kInitialStrong), mWeak(0), mBase(base), mFlags(0) {}

    std::atomic<int32_t> mStrong;
    std::atomic<int32_t> mWeak;
    // Not cleared when the object is destroyed, so it may be followed only while the object is
    // known to exist.
    RefBase* const mBase;
    std::atomic<int32_t> mFlags;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    int32_t flags = mRefs->mFlags.load(std::memory_order_relaxed);
    if ((flags & OBJECT_LIFETIME_MASK) == OBJECT_LIFETIME_WEAK ||
        mRefs->mStrong.load(std::memory_order_relaxed) == kInitialStrong) {
        // Nobody else will free the counts: a weak-lifetime object is deleted from the last
        // decWeak, and an object never strongly referenced is deleted by its owner.
        if (mRefs->mWeak.load(std::memory_order_relaxed) == 0) delete mRefs;
    }
    // Otherwise the last weak reference frees the counts.
}

void RefBase::incStrong(const void* id) const {
    mRefs->incWeak(id);
    int32_t c = mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
    // Only the caller that saw the untouched initial value goes on, so onFirstRef runs once
    // however many threads take references together.
    if (c != kInitialStrong) return;
    mRefs->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::decStrong(const void* id) const {
    // Copied to a local because the delete below may destroy this object, and mRefs with it.
    weakref_impl* const refs = mRefs;
    // acq_rel rather than release plus a fence: same ordering, and visible to ThreadSanitizer.
    int32_t c = refs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
    if (c == 1) {
        // Runs while the object is still whole, before any destructor.
        const_cast<RefBase*>(this)->onLastStrongRef(id);
        if ((refs->mFlags.load(std::memory_order_relaxed) & OBJECT_LIFETIME_MASK) ==
            OBJECT_LIFETIME_STRONG) {
            delete this;
        }
    }
    // Gives back the weak count that incStrong took. Until here that count kept the block alive
    // through the delete.
    refs->decWeak(id);
}

void RefBase::forceIncStrong(const void* id) const {
    mRefs->incWeak(id);
    int32_t c = mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
    if (c == kInitialStrong) {
        mRefs->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
        const_cast<RefBase*>(this)->onFirstRef();
    } else if (c == 0) {
        const_cast<RefBase*>(this)->onFirstRef();
    }
}

int32_t RefBase::getStrongCount() const {
    int32_t c = mRefs->mStrong.load(std::memory_order_relaxed);
    // An object never strongly referenced reports 0, the same as one whose last strong reference
    // has gone.
    return c == kInitialStrong ? 0 : c;
}

RefBase* RefBase::weakref_type::refBase() const {
    return static_cast<const weakref_impl*>(this)->mBase;
}

void RefBase::weakref_type::incWeak(const void*) {
    static_cast<weakref_impl*>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void* id) {
    weakref_impl* const impl = static_cast<weakref_impl*>(this);
    int32_t c = impl->mWeak.fetch_sub(1, std::memory_order_acq_rel);
    if (c != 1) return;
    int32_t flags = impl->mFlags.load(std::memory_order_relaxed);
    if ((flags & OBJECT_LIFETIME_MASK) == OBJECT_LIFETIME_STRONG) {
        // An object that never had a strong reference belongs to whoever made it.
        if (impl->mStrong.load(std::memory_order_relaxed) != kInitialStrong) delete impl;
    } else {
        // Weak lifetime: the object is still there, and deleting it also frees the block, since
        // its destructor finds a weak count of zero.
        impl->mBase->onLastWeakRef(id);
        delete impl->mBase;
    }
}

bool RefBase::weakref_type::attemptIncStrong(const void* id) {
    // Taken in advance as the weak half of the new strong reference; the failing path at the end
    // gives it back.
    incWeak(id);
    weakref_impl* const impl = static_cast<weakref_impl*>(this);
    int32_t cur = impl->mStrong.load(std::memory_order_relaxed);
    while (cur > 0 && cur != kInitialStrong) {
        // A plain add could raise a count that another thread had just brought to zero. The
        // exchange succeeds only while cur is still current, and otherwise reloads cur for the
        // next round.
        if (impl->mStrong.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    if (cur == kInitialStrong) {
        cur = impl->mStrong.fetch_add(1, std::memory_order_relaxed);
        if (cur == kInitialStrong) {
            impl->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
            impl->mBase->onFirstRef();
        }
        return true;
    }
    // The strong count reached zero: only a weak-lifetime object may be revived, if it agrees.
    if ((impl->mFlags.load(std::memory_order_relaxed) & OBJECT_LIFETIME_MASK) ==
            OBJECT_LIFETIME_WEAK &&
        impl->mBase->onIncStrongAttempted(FIRST_INC_STRONG, id)) {
        impl->mStrong.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    decWeak(id);
    return false;
}

int32_t RefBase::weakref_type::getWeakCount() const {
    return static_cast<const weakref_impl*>(this)->mWeak.load(std::memory_order_relaxed);
}

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const { return mRefs; }

void RefBase::extendObjectLifetime(int32_t mode) {
    // Bits are only ever added, so a lifetime made weak stays weak.
    mRefs->mFlags.fetch_or(mode, std::memory_order_relaxed);
}

void RefBase::onFirstRef() {}
void RefBase::onLastStrongRef(const void*) {}
bool RefBase::onIncStrongAttempted(uint32_t flags, const void*) {
    // Agrees to the flag attemptIncStrong passes, so a weak-lifetime object can be revived unless
    // a subclass overrides this.
    return (flags & FIRST_INC_STRONG) != 0;
}
void RefBase::onLastWeakRef(const void*) {}

}  // namespace android
