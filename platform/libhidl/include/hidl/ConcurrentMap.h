#pragma once
// A map guarded by its own lock.

#include <map>
#include <mutex>
#include <utility>

namespace android {
namespace hardware {
namespace details {

template <typename K, typename V>
class ConcurrentMap {
    using Map = std::map<K, V>;

  public:
    using size_type = typename Map::size_type;

    void set(K&& k, V&& v) {
        std::unique_lock<std::mutex> l(mMutex);
        setLocked(std::forward<K>(k), std::forward<V>(v));
    }
    void set(const K& k, const V& v) {
        std::unique_lock<std::mutex> l(mMutex);
        setLocked(k, v);
    }
    // The value under k, or def.
    V get(const K& k, const V& def) const {
        std::unique_lock<std::mutex> l(mMutex);
        return getLocked(k, def);
    }
    size_type erase(const K& k) {
        std::unique_lock<std::mutex> l(mMutex);
        return mMap.erase(k);
    }
    // Erases the entry under k only when pred(value) holds.
    template <typename Pred>
    size_type eraseIf(const K& k, Pred pred) {
        std::unique_lock<std::mutex> l(mMutex);
        auto it = mMap.find(k);
        if (it == mMap.end() || !pred(it->second)) return 0;
        mMap.erase(it);
        return 1;
    }
    size_type size() const {
        std::unique_lock<std::mutex> l(mMutex);
        return mMap.size();
    }

    // For a read-then-write that must not interleave with others: hold lock() meanwhile.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mMutex); }
    void setLocked(K&& k, V&& v) { mMap[std::forward<K>(k)] = std::forward<V>(v); }
    void setLocked(const K& k, const V& v) { mMap[k] = v; }
    V getLocked(const K& k, const V& def) const {
        auto it = mMap.find(k);
        return it == mMap.end() ? def : it->second;
    }

  private:
    mutable std::mutex mMutex;
    Map mMap;
};

}  // namespace details
}  // namespace hardware
}  // namespace android
