/*
 * An sp that is not null stands for one strong count on its object: construction from a pointer
 * and copying add one, destruction and clear() give it back, and move construction passes it on.
 * The count lives in the object, so a second sp made from the same raw pointer shares it instead
 * of starting another.
 */
#pragma once
// sp<T>: a strong reference to an object counted by incStrong/decStrong.

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace android {

template <typename T>
class wp;

template <typename T>
class sp {
public:
    sp() : m_ptr(nullptr) {}
    sp(std::nullptr_t) : m_ptr(nullptr) {}
    sp(T* other) : m_ptr(other) {
        if (other) other->incStrong(this);
    }
    sp(const sp<T>& other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    // The enable_if leaves this overload out unless U* converts to T*, so an sp to a base accepts
    // a derived pointer but not the reverse.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    sp(U* other) : m_ptr(other) {
        if (other) m_ptr->incStrong(this);
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    sp(const sp<U>& other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    sp(sp<U>&& other) noexcept : m_ptr(other.m_ptr) {
        other.m_ptr = nullptr;
    }
    ~sp() {
        if (m_ptr) m_ptr->decStrong(this);
    }

    template <typename... Args>
    static sp<T> make(Args&&... args) {
        // For a RefBase object this first count also runs onFirstRef, by which time the
        // constructor of T has finished.
        return sp<T>(new T(std::forward<Args>(args)...));
    }

    sp& operator=(const sp<T>& other) {
        // The pointer is read once up front because decStrong may destroy the old object, and
        // other may be a member of that object. Counting the new object first also keeps
        // self-assignment from reaching zero.
        T* otherPtr = other.m_ptr;
        if (otherPtr) otherPtr->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = otherPtr;
        return *this;
    }
    sp& operator=(sp<T>&& other) noexcept {
        T* old = m_ptr;
        m_ptr = other.m_ptr;
        other.m_ptr = nullptr;
        if (old && old != m_ptr) old->decStrong(this);
        return *this;
    }
    sp& operator=(T* other) {
        if (other) other->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = other;
        return *this;
    }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    sp& operator=(const sp<U>& other) {
        return *this = sp<T>(other);
    }

    void clear() {
        T* old = m_ptr;
        // The pointer is emptied before the count is dropped, so a destructor that comes back to
        // this sp finds null and not the dying object.
        m_ptr = nullptr;
        if (old) old->decStrong(this);
    }

    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    template <typename U>
    bool operator==(const sp<U>& o) const { return m_ptr == o.get(); }
    template <typename U>
    bool operator!=(const sp<U>& o) const { return m_ptr != o.get(); }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator!=(const T* o) const { return m_ptr != o; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }
    template <typename U>
    bool operator<(const sp<U>& o) const { return m_ptr < o.get(); }

private:
    template <typename Y>
    friend class sp;
    // wp::promote() fills m_ptr itself with a reference it has already counted.
    template <typename Y>
    friend class wp;
    T* m_ptr;
};

}  // namespace android

template <typename T>
struct std::hash<android::sp<T>> {
    // Hashes the address, in step with operator==, so an sp is a key by identity and not by
    // content.
    size_t operator()(const android::sp<T>& p) const { return std::hash<T*>()(p.get()); }
};
