// A value that can only be reached while its mutex is held.
#pragma once

#include <mutex>
#include <utility>

namespace perivo {

template <class T>
class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        T* operator->() { return value_; }
        T& operator*() { return *value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    Access lock() { return Access(mutex_, value_); }

    // A copy taken under the lock.
    T copy() {
        std::lock_guard<std::mutex> g(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace perivo
