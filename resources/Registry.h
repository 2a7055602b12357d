#pragma once
// The list mechanics shared by the texture, vertex-program and shader
// registries: owned objects in insertion order, keyed by their own exact
// name, each present at most once. Users elsewhere hold plain pointers.
//
// T needs `const char* registryName() const`.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace nv {

template <class T>
class Registry {
public:
    // First entry whose name equals name byte for byte; null when none.
    T* find(const char* name) const {
        if (!name) return nullptr;
        for (const auto& p : items_)
            if (std::strcmp(p->registryName(), name) == 0) return p.get();
        return nullptr;
    }

    bool contains(const T* t) const { return indexOf(t) >= 0; }

    T* add(std::unique_ptr<T> t) {
        T* raw = t.get();
        items_.push_back(std::move(t));
        return raw;
    }

    // Takes the entry out and hands ownership back (null when t is not listed).
    std::unique_ptr<T> detach(const T* t) {
        long i = indexOf(t);
        if (i < 0) return nullptr;
        std::unique_ptr<T> out = std::move(items_[static_cast<size_t>(i)]);
        items_.erase(items_.begin() + i);
        return out;
    }

    // Takes every entry out, first to last; the caller destroys them in that order.
    std::vector<std::unique_ptr<T>> detachAll() {
        std::vector<std::unique_ptr<T>> out = std::move(items_);
        items_.clear();
        return out;
    }

    int32_t size() const { return static_cast<int32_t>(items_.size()); }
    bool empty() const { return items_.empty(); }
    T* at(int32_t i) const { return items_[static_cast<size_t>(i)].get(); }

    template <class F>
    void forEach(F f) const {
        for (const auto& p : items_) f(*p);
    }

private:
    long indexOf(const T* t) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == t) return static_cast<long>(i);
        return -1;
    }
    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace nv
