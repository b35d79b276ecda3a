#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace selvano {

// The cache of freed large pixel blocks. Freed blocks of 2 MiB and more stay
// mapped (up to kCacheCap bytes, oldest dropped first) and serve the next
// allocation of the same or a smaller size without page faults or the
// kernel's page clearing. An allocation no cached block can serve first gives
// back cached blocks of up to twice its size, as many bytes as it maps; larger
// blocks wait for the next image of their size. Thread-safe.
struct PixelBlocks {
    static constexpr std::size_t kCacheCap = std::size_t{384} << 20;

    // Unmaps every cached block and unmaps blocks freed from then on until
    // the next large allocation; the processing engine calls it when a run
    // is over.
    static void ReleaseCached() noexcept;
    // Bytes now held by the cache.
    static std::size_t CachedBytes() noexcept;
};

namespace detail {
// Blocks of 2 MiB and more come from the block cache or straight from the
// kernel, aligned for and advised to use huge pages: first touch of a fresh
// camera-size buffer then faults once per 2 MiB instead of once per 4 KiB.
// Smaller blocks use new.
void* AllocatePixels(std::size_t bytes);
void FreePixels(void* p, std::size_t bytes) noexcept;
}  // namespace detail

// The allocator of every image and map buffer.
template <typename T>
struct PixelAllocator {
    using value_type = T;

    PixelAllocator() noexcept = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(detail::AllocatePixels(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { detail::FreePixels(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const PixelAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using PixelVector = std::vector<T, PixelAllocator<T>>;

}  // namespace selvano
