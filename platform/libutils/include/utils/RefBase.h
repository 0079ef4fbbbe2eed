/*
 * A RefBase object points to a separately allocated block of counts, so a weak reference can
 * outlive the object and still ask whether it is there. sp drives the strong count through
 * incStrong and decStrong. wp keeps the object pointer beside the block and gets back to a strong
 * reference through promote(), which can fail. By default the object dies with its last strong
 * reference, while extendObjectLifetime can put that off until the last weak one.
 */
#pragma once
// Intrusive reference counting with strong and weak references.

#include <stdint.h>
#include <utils/StrongPointer.h>

#include <type_traits>

namespace android {

class RefBase {
public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    // Like incStrong, but also for an object whose strong count has already reached zero.
    void forceIncStrong(const void* id) const;
    int32_t getStrongCount() const;

    class weakref_type {
    public:
        RefBase* refBase() const;
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference unless the object is already gone.
        bool attemptIncStrong(const void* id);
        int32_t getWeakCount() const;
    };

    // Adds a weak count and answers the block it was added to; the caller owes one decWeak on that
    // block.
    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

protected:
    RefBase();
    virtual ~RefBase();

    enum {
        OBJECT_LIFETIME_STRONG = 0x0000,
        OBJECT_LIFETIME_WEAK = 0x0001,
        OBJECT_LIFETIME_MASK = 0x0001,
    };
    void extendObjectLifetime(int32_t mode);

    enum { FIRST_INC_STRONG = 0x0001 };

    virtual void onFirstRef();
    virtual void onLastStrongRef(const void* id);
    virtual bool onIncStrongAttempted(uint32_t flags, const void* id);
    virtual void onLastWeakRef(const void* id);

private:
    friend class weakref_type;
    class weakref_impl;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    weakref_impl* const mRefs;
};

template <typename T>
class wp {
public:
    typedef typename RefBase::weakref_type weakref_type;

    wp() : m_ptr(nullptr), m_refs(nullptr) {}
    // The object must still be alive here, since the count is added through it. Later copies of
    // this wp go through m_refs and need only the block.
    wp(T* other) : m_ptr(other), m_refs(other ? other->createWeak(this) : nullptr) {}
    wp(const wp<T>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_ptr) m_refs->incWeak(this);
    }
    wp(const sp<T>& other) : wp(other.get()) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    wp(const sp<U>& other) : wp(static_cast<T*>(other.get())) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    wp(const wp<U>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_ptr) m_refs->incWeak(this);
    }
    ~wp() {
        if (m_ptr) m_refs->decWeak(this);
    }

    wp& operator=(const wp<T>& other) {
        weakref_type* otherRefs = other.m_refs;
        T* otherPtr = other.m_ptr;
        // The new count is taken before the old one is dropped, so assigning a wp to itself cannot
        // bring the weak count to zero and free the block in use.
        if (otherPtr) otherRefs->incWeak(this);
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = otherPtr;
        m_refs = otherRefs;
        return *this;
    }
    wp& operator=(T* other) { return *this = wp<T>(other); }
    wp& operator=(const sp<T>& other) { return *this = wp<T>(other); }

    sp<T> promote() const {
        sp<T> result;
        // attemptIncStrong has already counted this reference, so the pointer is stored directly;
        // building an sp from m_ptr would count it twice.
        if (m_ptr && m_refs->attemptIncStrong(&result)) result.m_ptr = m_ptr;
        return result;
    }
    void clear() {
        if (m_ptr) {
            m_refs->decWeak(this);
            m_ptr = nullptr;
            m_refs = nullptr;
        }
    }
    // The object may already be destroyed, so the result alone does not show that it can be
    // dereferenced.
    T* unsafe_get() const { return m_ptr; }
    weakref_type* get_refs() const { return m_refs; }

    bool operator==(const wp<T>& o) const { return m_ptr == o.m_ptr; }
    bool operator!=(const wp<T>& o) const { return m_ptr != o.m_ptr; }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator!=(const T* o) const { return m_ptr != o; }
    bool operator<(const wp<T>& o) const { return m_ptr < o.m_ptr; }

private:
    template <typename Y>
    friend class wp;
    T* m_ptr;
    weakref_type* m_refs;
};

}  // namespace android
