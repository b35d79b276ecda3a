#include "core/imaging/pixel_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace selvano {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

struct Block {
    void* P;
    std::size_t Size;
};

// Freed large blocks, oldest first, kept mapped (their pages already faulted
// in) for the next allocation of the same or a smaller size.
struct BlockCache {
    std::mutex Lock;
    std::vector<Block> Blocks;
    std::size_t Bytes = 0;
    // Off from ReleaseCached to the next large allocation, so that what a
    // finished run's caller frees goes straight back to the kernel.
    bool Armed = true;
};

BlockCache& Cache() {
    static BlockCache* cache = new BlockCache;  // never destroyed: blocks may be freed during exit
    return *cache;
}

void Unmap(void* p, std::size_t size) noexcept { munmap(p, size); }

// Maps size bytes (a multiple of 2 MiB) for an image of bytes; huge pages
// are asked for only where the image fills them, so the part of the last
// 2 MiB beyond it is never made resident.
void* MapFresh(std::size_t size, std::size_t bytes) {
    if (size + kHuge < size) throw std::bad_alloc();
    // Map one huge page more than needed and trim both ends to a 2 MiB boundary.
    void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned > start) munmap(raw, aligned - start);
    std::size_t tail = (start + size + kHuge) - (aligned + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    if (const std::size_t whole = bytes & ~(kHuge - 1); whole > 0)
        madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// A cached block of exactly size bytes, else the front of the smallest larger
// one of at most twice the size (its tail stays cached), else null. A camera
// frame's block is not cut up for a small image. On a miss the smallest
// cached blocks of at most twice the size go back to the kernel until at
// least size bytes went, so the fresh map the caller makes next adds no more
// than what it would have reused. Larger blocks stay for the next image of
// their size: giving back a camera frame's block for a display image only
// makes the next frame's decode clear fresh pages.
void* TakeCached(std::size_t size) {
    BlockCache& c = Cache();
    std::unique_lock lock(c.Lock);
    c.Armed = true;
    std::size_t best = c.Blocks.size();
    for (std::size_t i = 0; i < c.Blocks.size(); ++i) {
        const std::size_t s = c.Blocks[i].Size;
        if (s == size) {
            best = i;
            break;
        }
        if (s > size && s / 2 <= size && (best == c.Blocks.size() || s < c.Blocks[best].Size)) best = i;
    }
    if (best == c.Blocks.size()) {
        std::vector<Block> freed;
        std::vector<Block> bySize = c.Blocks;
        std::stable_sort(bySize.begin(), bySize.end(), [](const Block& x, const Block& y) { return x.Size < y.Size; });
        std::size_t bytes = 0;
        for (const Block& blk : bySize) {
            if (bytes >= size || blk.Size / 2 > size) break;
            bytes += blk.Size;
            freed.push_back(blk);
        }
        std::erase_if(c.Blocks, [&](const Block& blk) {
            return std::any_of(freed.begin(), freed.end(), [&](const Block& f) { return f.P == blk.P; });
        });
        c.Bytes -= bytes;
        lock.unlock();
        for (const Block& blk : freed) Unmap(blk.P, blk.Size);
        return nullptr;
    }
    Block& b = c.Blocks[best];
    void* p = b.P;
    if (b.Size == size) {
        c.Blocks.erase(c.Blocks.begin() + static_cast<std::ptrdiff_t>(best));
    } else {
        b.P = static_cast<char*>(b.P) + size;
        b.Size -= size;
    }
    c.Bytes -= size;
    return p;
}

void PutCached(void* p, std::size_t size) noexcept {
    if (size > PixelBlocks::kCacheCap) {
        Unmap(p, size);
        return;
    }
    std::vector<Block> evicted;
    {
        BlockCache& c = Cache();
        std::lock_guard lock(c.Lock);
        if (!c.Armed) {
            Unmap(p, size);
            return;
        }
        try {
            c.Blocks.push_back({p, size});
            c.Bytes += size;
        } catch (...) {
            Unmap(p, size);
        }
        std::size_t drop = 0;
        while (c.Bytes > PixelBlocks::kCacheCap) c.Bytes -= c.Blocks[drop++].Size;
        if (drop > 0) {
            // Unmapped outside the lock; if the copy fails, in place.
            try {
                evicted.assign(c.Blocks.begin(), c.Blocks.begin() + static_cast<std::ptrdiff_t>(drop));
            } catch (...) {
                for (std::size_t i = 0; i < drop; ++i) Unmap(c.Blocks[i].P, c.Blocks[i].Size);
            }
            c.Blocks.erase(c.Blocks.begin(), c.Blocks.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }
    for (const Block& b : evicted) Unmap(b.P, b.Size);
}

}  // namespace

void PixelBlocks::ReleaseCached() noexcept {
    std::vector<Block> blocks;
    {
        BlockCache& c = Cache();
        std::lock_guard lock(c.Lock);
        blocks.swap(c.Blocks);
        c.Bytes = 0;
        c.Armed = false;
    }
    for (const Block& b : blocks) Unmap(b.P, b.Size);
}

std::size_t PixelBlocks::CachedBytes() noexcept {
    BlockCache& c = Cache();
    std::lock_guard lock(c.Lock);
    return c.Bytes;
}

namespace detail {

void* AllocatePixels(std::size_t bytes) {
    if (bytes < kHuge) return ::operator new(bytes);
    std::size_t size = RoundUp(bytes);
    if (size < bytes) throw std::bad_alloc();
    if (void* p = TakeCached(size)) return p;
    return MapFresh(size, bytes);
}

void FreePixels(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kHuge) {
        ::operator delete(p);
        return;
    }
    PutCached(p, RoundUp(bytes));
}

}  // namespace detail
}  // namespace selvano
