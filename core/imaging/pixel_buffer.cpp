#include "core/imaging/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace selvano::detail {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void* AllocatePixels(std::size_t bytes) {
    if (bytes < kHuge) return ::operator new(bytes);
    std::size_t size = RoundUp(bytes);
    if (size < bytes || size + kHuge < size) throw std::bad_alloc();
    // Map one huge page more than needed and trim both ends to a 2 MiB boundary.
    void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned > start) munmap(raw, aligned - start);
    std::size_t tail = (start + size + kHuge) - (aligned + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreePixels(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kHuge) {
        ::operator delete(p);
        return;
    }
    munmap(p, RoundUp(bytes));
}

}  // namespace selvano::detail
