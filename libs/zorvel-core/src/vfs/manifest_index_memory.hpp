// The placeholder index's large arrays: anonymous memory the kernel may back with huge pages
// (a million-entry index touches a few hundred pages, not tens of thousands), grown and shrunk
// by remapping, so growing never copies and the peak stays at what is held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace zorvel::vfs::detail {

template <class T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeArray() = default;

    explicit LargeArray(std::size_t size) { resize(size); }

    LargeArray(LargeArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacity_(std::exchange(other.capacity_, 0))
        , mapped_(std::exchange(other.mapped_, 0)) {}

    LargeArray& operator=(LargeArray&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            mapped_ = std::exchange(other.mapped_, 0);
        }
        return *this;
    }

    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;

    ~LargeArray() { release(); }

    [[nodiscard]] T* data() { return data_; }

    [[nodiscard]] const T* data() const { return data_; }

    [[nodiscard]] std::size_t size() const { return size_; }

    [[nodiscard]] bool empty() const { return size_ == 0; }

    T& operator[](std::size_t i) { return data_[i]; }

    const T& operator[](std::size_t i) const { return data_[i]; }

    T& back() { return data_[size_ - 1]; }

    [[nodiscard]] std::span<const T> span() const { return {data_, size_}; }

    // Room for `count` elements in all; new elements read as zero bytes.
    void reserve(std::size_t count) {
        if (count > capacity_)
            remap(count);
    }

    void resize(std::size_t count) {
        reserve(count);
        if (count < size_)
            std::memset(static_cast<void*>(data_ + count), 0, (size_ - count) * sizeof(T));
        size_ = count;
    }

    void push_back(const T& value) {
        if (size_ == capacity_)
            remap(grown(size_ + 1));
        data_[size_++] = value;
    }

    void append(const T* values, std::size_t count) {
        if (size_ + count > capacity_)
            remap(grown(size_ + count));
        std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
        size_ += count;
    }

    // Gives back the pages past the elements held.
    void shrink_to_fit() {
        if (capacity_ > size_)
            remap(size_);
    }

private:
    static constexpr std::size_t k_huge_page = 2 * 1024 * 1024;

    static std::size_t bytes_for(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        const std::size_t page = bytes >= k_huge_page ? k_huge_page : 4096;
        return (bytes + page - 1) / page * page;
    }

    std::size_t grown(std::size_t need) const {
        return need > 2 * capacity_ ? need : 2 * capacity_ + 16;
    }

    void remap(std::size_t count) {
        const std::size_t new_bytes = bytes_for(count);
        if (new_bytes == mapped_)
            return;
        if (new_bytes == 0) {
            release();
            return;
        }
        void* p = nullptr;
        if (data_ == nullptr)
            p = ::mmap(nullptr, new_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        else
            p = ::mremap(data_, mapped_, new_bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        if (new_bytes >= k_huge_page)
            static_cast<void>(::madvise(p, new_bytes, MADV_HUGEPAGE));
        data_ = static_cast<T*>(p);
        mapped_ = new_bytes;
        capacity_ = new_bytes / sizeof(T);
        size_ = std::min(size_, capacity_);
    }

    void release() {
        if (data_ != nullptr)
            ::munmap(data_, mapped_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        mapped_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;
};

} // namespace zorvel::vfs::detail
