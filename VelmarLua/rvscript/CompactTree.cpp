/*
 * Carves the compact tree's nodes, child lists and texts out of blocks taken with malloc, all
 * freed together when the store is destroyed. Texts of up to 32 bytes are copied once and then
 * shared through a map keyed by their bytes.
 */
#include "CompactTree.h"

#include <cstdlib>
#include <cstring>
#include <new>

RVCompactStore::~RVCompactStore()
{
    for (char *block : m_blocks)
        std::free(block);
}

void *RVCompactStore::Allocate(size_t size, size_t align)
{
    const size_t kBlock = 64 * 1024;
    // Bytes needed to align m_next; for example, an address ending in 0x13 with align 8 gives 5.
    size_t pad = (align - reinterpret_cast<uintptr_t>(m_next) % align) % align;
    if (m_next == nullptr || pad + size > m_left) {
        // A piece needing more than 16 KiB gets a block of exactly size plus align (20000 bytes at
        // align 8 gives 20008); anything smaller opens a fresh 64 KiB block.
        size_t want = size + align > kBlock / 4 ? size + align : kBlock;
        char *block = static_cast<char *>(std::malloc(want));
        if (block == nullptr)
            throw std::bad_alloc();
        m_blocks.push_back(block);
        // Counts whole blocks, so BytesHeld includes unused block tails.
        m_held += want;
        if (want != kBlock) {
            // A large piece gets a block of its own; the current one goes on.
            size_t lead = (align - reinterpret_cast<uintptr_t>(block) % align) % align;
            return block + lead;
        }
        m_next = block;
        m_left = want;
        pad = (align - reinterpret_cast<uintptr_t>(m_next) % align) % align;
    }
    char *result = m_next + pad;
    m_next += pad + size;
    m_left -= pad + size;
    return result;
}

RVCompactNode *RVCompactStore::NewNode()
{
    return static_cast<RVCompactNode *>(Allocate(sizeof(RVCompactNode), alignof(RVCompactNode)));
}

RVCompactNode **RVCompactStore::NewChildList(size_t count)
{
    return static_cast<RVCompactNode **>(Allocate(count * sizeof(RVCompactNode *), alignof(RVCompactNode *)));
}

const char *RVCompactStore::CopyText(const char *text, size_t length)
{
    // Short texts (names, numbers, made node names) repeat: one copy each.
    const size_t kShared = 32;
    std::string key;
    if (length <= kShared) {
        key.assign(text, length);
        auto it = m_shared.find(key);
        if (it != m_shared.end())
            return it->second;
    }
    char *copy = static_cast<char *>(Allocate(length + 1, 1));
    if (length != 0)
        std::memcpy(copy, text, length);
    // The terminator lets the text be read as a C string even when length is zero.
    copy[length] = '\0';
    if (length <= kShared)
        m_shared.emplace(std::move(key), copy);
    return copy;
}
