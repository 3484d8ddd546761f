// The compact syntax tree of a compact parse: what the compilers read of a
// node (type, line, text, children), copied out of the runtime's tree one
// top-level statement at a time, so the runtime's nodes, tokens and child
// lists of a statement are given back as soon as it is parsed.
#ifndef RVSCRIPT_COMPACT_TREE_H
#define RVSCRIPT_COMPACT_TREE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct RVCompactNode
{
    uint32_t type; // token type; 0 for a nil or error node
    uint32_t line; // the runtime's line of the node
    uint32_t childCount;
    uint32_t textLength;
    const char *text;               // the node's text, NUL-terminated; "" without a token
    RVCompactNode *const *children; // childCount entries
};

// Holds the nodes, child lists and texts of one compact tree.
class RVCompactStore
{
public:
    RVCompactStore() = default;
    RVCompactStore(const RVCompactStore &) = delete;
    RVCompactStore &operator=(const RVCompactStore &) = delete;
    ~RVCompactStore();

    RVCompactNode *NewNode();
    RVCompactNode **NewChildList(size_t count);
    const char *CopyText(const char *text, size_t length);

    // The top-level statements in parse order, and the root made of them.
    std::vector<RVCompactNode *> topLevel;
    RVCompactNode *root = nullptr;

    size_t BytesHeld() const { return m_held; }

private:
    void *Allocate(size_t size, size_t align);

    std::unordered_map<std::string, const char *> m_shared;
    std::vector<char *> m_blocks;
    char *m_next = nullptr;
    size_t m_left = 0;
    size_t m_held = 0;
};

#endif
