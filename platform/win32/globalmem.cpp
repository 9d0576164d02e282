/*
 * Implements global memory over a mutex-guarded map from handle to block, which owns the bytes.
 * Every call except a free of null or a failed allocation goes through that map, so an unknown
 * handle is reported as ERROR_INVALID_HANDLE without being dereferenced.
 */
#include "platform/win32/globalmem.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Block {
    std::unique_ptr<BYTE[]> data;
    SIZE_T size = 0;
    UINT flags = 0;
    // Counted for movable blocks only; stays 0 for fixed ones.
    int locks = 0;
};

struct Blocks {
    std::mutex mutex;
    std::unordered_map<HGLOBAL, Block> blocks;
    std::uintptr_t next = 0x50000;
};

Blocks& blocks()
{
    // Never destroyed, so static destructors can still use these functions at exit.
    static Blocks* b = new Blocks;
    return *b;
}

}

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    Block block;
    block.size = bytes;
    block.flags = flags;
    // A request for 0 bytes still allocates one, giving a fixed block a real address as its
    // handle, while the recorded size stays 0.
    block.data.reset(new (std::nothrow) BYTE[bytes ? bytes : 1]);
    if (!block.data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT)
        std::memset(block.data.get(), 0, bytes);
    Blocks& b = blocks();
    std::lock_guard guard(b.mutex);
    HGLOBAL handle;
    if (flags & GMEM_MOVEABLE) {
        // Movable handles are plain numbers, not addresses: the first is 0x50008, the next
        // 0x50010.
        b.next += 8;
        handle = reinterpret_cast<HGLOBAL>(b.next);
    } else {
        // Read before the block is moved into the map; the move leaves the bytes at this address.
        handle = block.data.get();
    }
    b.blocks.emplace(handle, std::move(block));
    return handle;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    if (!memory)
        return nullptr;
    Blocks& b = blocks();
    std::lock_guard guard(b.mutex);
    if (b.blocks.erase(memory) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory)
{
    Blocks& b = blocks();
    std::lock_guard guard(b.mutex);
    auto it = b.blocks.find(memory);
    if (it == b.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second.flags & GMEM_MOVEABLE)
        ++it->second.locks;
    return it->second.data.get();
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    Blocks& b = blocks();
    std::lock_guard guard(b.mutex);
    auto it = b.blocks.find(memory);
    if (it == b.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Block& block = it->second;
    if (block.locks > 0)
        --block.locks;
    // FALSE also means the last lock is gone, so clearing the error lets callers tell that from a
    // bad handle.
    SetLastError(ERROR_SUCCESS);
    return block.locks > 0;
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    Blocks& b = blocks();
    std::lock_guard guard(b.mutex);
    auto it = b.blocks.find(memory);
    if (it == b.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}

}
