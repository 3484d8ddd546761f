// The compact parse of the two compilers (GenerateCompactSyntaxTree). The
// parser pulls tokens from the lexer as it needs them, and each finished
// top-level statement, and each statement of a Sub or Function body, is
// copied into the compact tree; its runtime nodes, child lists and made
// tokens are then released and its lexer tokens reused. A statement inside a
// block statement is copied as soon as it ends, and so is each Case and
// ElseIf clause (its statements already stand-ins); its nodes and tokens are
// reused at once, and its root node stays in the block's tree, childless,
// standing in for the copy until the enclosing statement is copied.
//
// It leans on these internals of libantlr3c 3.4 (CMake checks the version):
// - The common tree adaptor's `arboretum` may be replaced between
//   statements; a node factory makes its nodes in pools of
//   ANTLR3_FACTORY_POOL_SIZE trees (`thisPool` counts the pools from 0), and
//   its vector factory (`vFactory`) its child lists in pools of
//   ANTLR3_FACTORY_VPOOL_SIZE; closing a factory frees them all, and nothing
//   of a closed factory is touched again.
// - A node factory makes every node through its `newTree`, which may be
//   replaced; it takes a node from `nilStack` before a fresh one and resets
//   neither `u` nor `reuse` of a node it takes from there. A node's `reuse`
//   clears its child list, keeping the list, and pushes the node on its own
//   factory's `nilStack`; the runtime calls it only for nil nodes it has done
//   with, and nothing reads `u`. Factory nodes have no `free`, so clearing a
//   child list frees nothing.
// - A child list made by a vector factory (`factoryMade`) may be handed back
//   with its `returnVector`; `newVector` takes one from `freeStack` first.
// - A nil node is one without a token. `addChild` of a nil node moves or
//   copies its children; `rulePostProcessing` gives no tree for a nil root
//   without children and the child for one with a single child.
// - The generated parser runs actions, builds trees and memoizes a rule's
//   result only while not backtracking, and while backtracking reads a token
//   from the stream only to match or skip it there and then. A rule's tree
//   and its start and stop tokens are set before its caller's actions run.
// - The memo tables (`ruleMemo`) are a trie by rule index of tries by start
//   index, each entry a trie node and a bucket allocated on their own.
// - The shared state keeps rewrite streams for reuse in `rStreams`; each
//   caches a child list (`elements`) or one element (`singleElement`) made by
//   the factory in use when it was last filled; a stream taken for reuse
//   forgets its element.
// - The factory's `unTruc.baseTree.strFactory` is the string factory a new
//   node factory is made with.
// - A token factory's `newToken` may be replaced; a fresh token equals the
//   first one the factory made, so a reused one is reset by copying that;
//   tokens are freed only with their factory. The lexer makes its token
//   factory on its first token unless `tokFactory` is set, and sets a
//   token's `type`, `channel`, `start`, `stop`, `line`, `charPosition`,
//   `lineStart` (a pointer into the input), `textState` and `tokText`, and
//   `user1` to `user3` and `custom`; it does not read the token once it has
//   handed it out. `start` and `stop` point into the input.
// - The parser reaches the token stream only through its function table:
//   `_LT` and `get` of the token stream, and `_LA`, `consume`, `index`,
//   `mark`, `seek`, `rewind`, `rewindLast`, `release` and `size` of its int
//   stream; the source's `nextToken` gives the lexer's tokens, and its
//   `eofToken` stands for the end of input.
// - A token's text is in `tokText.chars` (ANTLR3_TEXT_CHARP) or
//   `tokText.text` (ANTLR3_TEXT_STRING) as `textState` says; with
//   ANTLR3_TEXT_NONE it is the input from `start` to `stop`.
// - The sizes of ANTLR3_COMMON_TOKEN, ANTLR3_COMMON_TREE and ANTLR3_VECTOR
//   are what those pools take; the memory bound counts with them (and with
//   the resident size, for what the runtime holds beyond them).
#include "CompactParse.h"

#include "FrontEndParse.h"
#include "SyntaxTree.h"
#include "VUDIvidodLexer.h"

#include <antlr3commontreeadaptor.h>
#include <antlr3rewritestreams.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace
{

// A made token carries this in `custom` while a node may point at it.
char s_madeMark;

// Reuses the tokens of one token factory: a token handed back is reset to the
// state the factory gives a new token in.
struct TokenRecycler
{
    pANTLR3_TOKEN_FACTORY factory;
    pANTLR3_COMMON_TOKEN (*pfnNewToken)(pANTLR3_TOKEN_FACTORY);
    ANTLR3_COMMON_TOKEN pristine;
    bool havePristine;
    std::vector<pANTLR3_COMMON_TOKEN> spare;
    // Made tokens since the last top-level statement, once each; those given
    // back inside a block wait in blockSpare and stay listed here.
    std::vector<pANTLR3_COMMON_TOKEN> issued;
    std::vector<pANTLR3_COMMON_TOKEN> blockSpare;
    size_t fresh; // tokens the factory made

    pANTLR3_COMMON_TOKEN Take(bool keepIssued)
    {
        pANTLR3_COMMON_TOKEN token;
        if (keepIssued && !blockSpare.empty()) {
            token = blockSpare.back();
            blockSpare.pop_back();
            std::memcpy(static_cast<void *>(token), &pristine, sizeof pristine);
            token->custom = &s_madeMark;
            return token;
        }
        if (!spare.empty()) {
            token = spare.back();
            spare.pop_back();
            std::memcpy(static_cast<void *>(token), &pristine, sizeof pristine);
        } else {
            token = pfnNewToken(factory);
            ++fresh;
            if (token != NULL && !havePristine) {
                std::memcpy(static_cast<void *>(&pristine), token, sizeof pristine);
                havePristine = true;
            }
        }
        if (keepIssued && token != NULL) {
            token->custom = &s_madeMark;
            issued.push_back(token);
        }
        return token;
    }
};

// A token of the window as the lexer made it, without the runtime's token:
// that is made when the parser asks for it (or kept, if the lexer set more
// than this holds).
struct TokenSlot
{
    pANTLR3_COMMON_TOKEN token;
    uint32_t type;
    uint32_t line;
    int32_t charPosition;
    uint32_t start; // offsets into the input
    uint32_t stop;  // one past the last byte
    uint32_t lineStart;
};

struct CompactParse
{
    TokenRecycler lexerTokens;
    TokenRecycler madeTokens;

    // The token window: absolute indexes [base, base + window.size()).
    pANTLR3_TOKEN_SOURCE source;
    std::deque<TokenSlot> window;
    ANTLR3_MARKER end; // base + window.size()
    // Slots behind base still read, in index order: those of the block
    // statements under way before the statements made compact in them.
    std::vector<std::pair<ANTLR3_MARKER, TokenSlot>> pinned;
    const char *text; // the input, which the slots' offsets are into
    // The tokens handed out in trial parses, by index modulo their number: a
    // trial parse builds no tree and holds a token only while it reads it.
    std::vector<pANTLR3_COMMON_TOKEN> trialTokens;
    std::vector<ANTLR3_MARKER> trialIndexes;
    ANTLR3_MARKER base;
    ANTLR3_MARKER p;
    ANTLR3_MARKER lastMarker;
    bool atEof;

    // The last token of the block statement last made compact, kept as the
    // parser's LT(-1); -1 when none is waiting.
    ANTLR3_MARKER lastKept;
    // Stands in for the token of a statement left in a block's tree as the
    // stand-in for its compact copy.
    ANTLR3_COMMON_TOKEN standIn;
    bool haveStandIn;
    std::vector<pANTLR3_BASE_TREE> listed; // ReleaseNodes' list

    // The nodes the node factory in use made outside trial parses, with the
    // parser's position then and the tag their `u` holds while they live.
    struct MadeNode
    {
        pANTLR3_BASE_TREE node;
        ANTLR3_MARKER p;
        uintptr_t tag;
    };
    std::vector<MadeNode> madeNodes;
    uintptr_t serial;

    pANTLR3_RECOGNIZER_SHARED_STATE parserState;
    pANTLR3_COMMON_TREE_ADAPTOR adaptor;
    pANTLR3_ARBORETUM firstArboretum; // holds the entry rule's root

    // The Sub or Function being parsed, once its first body statement is
    // done: its runtime node (in the node factory kept for it), its compact
    // copy without the body, and the body's compact statements.
    pANTLR3_BASE_TREE routine;
    pANTLR3_ARBORETUM routineArboretum;
    RVCompactNode *routineHead;
    std::vector<RVCompactNode *> routineBody;

    std::string lexerErrors;
    std::string parserErrors;
    RVCompactStore *store;

    size_t bound;  // bytes the parse may hold
    size_t pulled; // tokens pulled from the lexer
    size_t looked; // tokens the parser asked for
    bool exceeded;

    // The process's resident size when the parse began, and its growth
    // since, as last read.
    size_t residentBase;
    size_t residentGrowth;
};

size_t s_nCompactBound = static_cast<size_t>(-1);
int s_bBoundExceeded = 0;
size_t s_nPeakHeld = 0;

// What the parse holds now, by its own count: the compact tree, every token
// made, the node factories and the error lines waiting. The runtime holds
// more beside (memo tables, child lists past their inline room, rewrite
// streams, the allocator's own overhead), so the bound takes the larger of
// this and the growth of the resident size since the parse began.
// The room of a stack's list past its inline entries.
size_t StackBytes(pANTLR3_STACK stack)
{
    if (stack == NULL || stack->vector == NULL || stack->vector->elementsSize <= ANTLR3_VECTOR_INTERNAL_SIZE)
        return 0;
    return stack->vector->elementsSize * sizeof(ANTLR3_VECTOR_ELEMENT);
}

size_t TokenListBytes(const TokenRecycler &r)
{
    return (r.spare.capacity() + r.issued.capacity() + r.blockSpare.capacity()) * sizeof(pANTLR3_COMMON_TOKEN);
}

// The memo tables of the trial parses: an entry per rule and start, a trie
// node and a bucket, each allocated on its own.
size_t MemoBytes(const CompactParse &c)
{
    pANTLR3_INT_TRIE memo = c.parserState->ruleMemo;
    if (memo == NULL)
        return 0;
    const size_t kRules = 128; // more than the grammar has
    const size_t kMallocOverhead = 16;
    size_t entries = 0;
    for (size_t rule = 1; rule < kRules; ++rule) {
        pANTLR3_TRIE_ENTRY entry = memo->get(memo, static_cast<ANTLR3_INTKEY>(rule));
        if (entry != NULL && entry->data.ptr != NULL)
            entries += static_cast<pANTLR3_INT_TRIE>(entry->data.ptr)->count;
    }
    return entries * (sizeof(ANTLR3_INT_TRIE_NODE) + sizeof(ANTLR3_TRIE_ENTRY) + 2 * kMallocOverhead);
}

size_t CountedBytes(const CompactParse &c)
{
    size_t held = c.store->BytesHeld() + MemoBytes(c) +
                  (c.lexerTokens.fresh + c.madeTokens.fresh) * sizeof(ANTLR3_COMMON_TOKEN) +
                  c.lexerErrors.size() + c.parserErrors.size();
    held += c.routineBody.capacity() * sizeof(RVCompactNode *);
    held += (c.window.size() + c.pinned.capacity()) * sizeof(TokenSlot) + TokenListBytes(c.lexerTokens) +
            TokenListBytes(c.madeTokens);
    held += c.madeNodes.capacity() * sizeof(CompactParse::MadeNode) + c.listed.capacity() * sizeof(pANTLR3_BASE_TREE);
    pANTLR3_ARBORETUM factories[] = {c.firstArboretum, c.routineArboretum, c.adaptor->arboretum};
    for (size_t i = 0; i < 3; ++i) {
        pANTLR3_ARBORETUM a = factories[i];
        if (a == NULL || (i > 0 && a == c.firstArboretum) || (i == 2 && a == c.routineArboretum))
            continue;
        held += (static_cast<size_t>(a->thisPool) + 1) * ANTLR3_FACTORY_POOL_SIZE * sizeof(ANTLR3_COMMON_TREE);
        held += (static_cast<size_t>(a->vFactory->thisPool) + 1) * ANTLR3_FACTORY_VPOOL_SIZE * sizeof(ANTLR3_VECTOR);
        held += StackBytes(a->nilStack) + StackBytes(a->vFactory->freeStack);
    }
    return held;
}

// What the parse holds now. The resident size is read now and then (a
// system call); the parse's own count is exact enough in between.
size_t HeldBytes(CompactParse &c, bool readResident)
{
    if (readResident) {
        size_t resident = ProcessResidentBytes();
        c.residentGrowth = resident > c.residentBase ? resident - c.residentBase : 0;
    }
    size_t counted = CountedBytes(c);
    return counted > c.residentGrowth ? counted : c.residentGrowth;
}

CompactParse *s_pCompact = NULL;

// Trial tokens: more than a trial parse reads at once.
const size_t kTrialTokens = 64;

// A node's `u`: NULL, or an odd tag while a node made outside a trial parse
// lives, or s_freeMark while the node waits for reuse, or else the compact
// copy the node stands in for.
long s_freeMark;
pANTLR3_BASE_TREE (*s_pfnNewTree)(pANTLR3_ARBORETUM) = NULL;
void (*s_pfnReuse)(pANTLR3_BASE_TREE) = NULL;

bool IsStandIn(const void *u)
{
    return u != NULL && (reinterpret_cast<uintptr_t>(u) & 1) == 0 && u != &s_freeMark;
}

// A node goes back to its factory once, however often it is handed back.
void ReuseNode(pANTLR3_BASE_TREE t)
{
    if (t->u == &s_freeMark)
        return;
    t->u = &s_freeMark;
    s_pfnReuse(t);
}

pANTLR3_BASE_TREE NewNode(pANTLR3_ARBORETUM factory)
{
    pANTLR3_BASE_TREE t = s_pfnNewTree(factory);
    if (t == NULL)
        return t;
    if (t->reuse != ReuseNode) {
        s_pfnReuse = t->reuse;
        t->reuse = ReuseNode;
    }
    t->u = NULL;
    CompactParse *c = s_pCompact;
    if (c != NULL && c->parserState->backtracking == 0) {
        uintptr_t tag = (++c->serial << 1) | 1;
        t->u = reinterpret_cast<void *>(tag);
        c->madeNodes.push_back({t, c->p, tag});
    }
    return t;
}

void InstallNodeFactory(pANTLR3_ARBORETUM factory)
{
    if (factory->newTree != NewNode) {
        s_pfnNewTree = factory->newTree;
        factory->newTree = NewNode;
    }
    s_pCompact->madeNodes.clear();
}

pANTLR3_COMMON_TOKEN NewLexerToken(pANTLR3_TOKEN_FACTORY)
{
    return s_pCompact->lexerTokens.Take(false);
}

pANTLR3_COMMON_TOKEN NewMadeToken(pANTLR3_TOKEN_FACTORY)
{
    return s_pCompact->madeTokens.Take(true);
}

void InstallRecycler(TokenRecycler &recycler, pANTLR3_TOKEN_FACTORY factory,
                     pANTLR3_COMMON_TOKEN (*pfnNew)(pANTLR3_TOKEN_FACTORY))
{
    recycler.factory = factory;
    recycler.pfnNewToken = factory->newToken;
    recycler.havePristine = false;
    factory->newToken = pfnNew;
}

// Checks the bound every so many calls; the resident size is read at every
// 64th check. Past the bound the input ends where the parser stands: every
// token from there on reads as the end of input, and the parse gives no tree.
bool OverBound(CompactParse &c, size_t &calls, size_t every)
{
    if (c.exceeded)
        return true;
    if (++calls % every != 0)
        return false;
    size_t held = HeldBytes(c, calls % (every * 64) == 0);
    s_nPeakHeld = held > s_nPeakHeld ? held : s_nPeakHeld;
    if (held > c.bound) {
        c.exceeded = true;
        c.atEof = true;
    }
    return c.exceeded;
}

// True when the window holds index i, pulling tokens from the lexer as needed.
// Off-channel tokens never reach the parser, so none is kept; the lexer's
// token goes back at once unless it holds more than a slot.
bool Fetch(ANTLR3_MARKER i)
{
    CompactParse &c = *s_pCompact;
    if (i < c.end)
        return !c.exceeded && i >= c.base;
    while (!c.atEof && c.end <= i) {
        if (OverBound(c, c.pulled, 64))
            break;
        pANTLR3_COMMON_TOKEN t = c.source->nextToken(c.source);
        if (t == NULL || t->getType(t) == ANTLR3_TOKEN_EOF) {
            c.atEof = true;
            break;
        }
        if (t->getChannel(t) != ANTLR3_TOKEN_DEFAULT_CHANNEL) {
            c.lexerTokens.spare.push_back(t);
            continue;
        }
        TokenSlot slot;
        slot.type = t->type;
        slot.line = t->line;
        slot.charPosition = t->charPosition;
        slot.start = static_cast<uint32_t>(reinterpret_cast<const char *>(t->start) - c.text);
        slot.stop = static_cast<uint32_t>(reinterpret_cast<const char *>(t->stop) + 1 - c.text);
        slot.lineStart = static_cast<uint32_t>(reinterpret_cast<const char *>(t->lineStart) - c.text);
        bool plain = t->textState == ANTLR3_TEXT_NONE && t->user1 == 0 && t->user2 == 0 && t->user3 == 0 &&
                     t->custom == NULL;
        if (plain) {
            slot.token = NULL;
            c.lexerTokens.spare.push_back(t);
        } else {
            t->setTokenIndex(t, c.end);
            slot.token = t;
        }
        c.window.push_back(slot);
        ++c.end;
    }
    return !c.exceeded && i >= c.base && i < c.end;
}

// The slot of index i, in the window or pinned behind it; NULL if none.
TokenSlot *SlotAt(ANTLR3_MARKER i)
{
    CompactParse &c = *s_pCompact;
    if (i >= c.base) {
        if (i >= c.end)
            return NULL;
        return &c.window[static_cast<size_t>(i - c.base)];
    }
    auto it = std::lower_bound(
        c.pinned.begin(), c.pinned.end(), i,
        [](const std::pair<ANTLR3_MARKER, TokenSlot> &e, ANTLR3_MARKER index) { return e.first < index; });
    if (it == c.pinned.end() || it->first != i)
        return NULL;
    return &it->second;
}

// The runtime's token at index i of the window: the one kept for it, or, in
// a trial parse, one of the trial tokens.
pANTLR3_COMMON_TOKEN TokenAt(TokenSlot &slot, ANTLR3_MARKER i)
{
    CompactParse &c = *s_pCompact;
    if (slot.token != NULL)
        return slot.token;
    pANTLR3_COMMON_TOKEN t;
    if (c.parserState->backtracking > 0) {
        if (c.trialTokens.empty()) {
            c.trialTokens.assign(kTrialTokens, NULL);
            c.trialIndexes.assign(kTrialTokens, -1);
        }
        size_t k = static_cast<size_t>(i) % kTrialTokens;
        if (c.trialIndexes[k] == i)
            return c.trialTokens[k];
        if (c.trialTokens[k] == NULL) {
            c.trialTokens[k] = c.lexerTokens.Take(false);
            if (c.trialTokens[k] == NULL)
                return NULL;
        }
        t = c.trialTokens[k];
        c.trialIndexes[k] = i;
    } else {
        t = c.lexerTokens.Take(false);
        if (t == NULL)
            return NULL;
        slot.token = t;
    }
    t->type = slot.type;
    t->channel = ANTLR3_TOKEN_DEFAULT_CHANNEL;
    t->start = reinterpret_cast<ANTLR3_MARKER>(c.text + slot.start);
    t->stop = reinterpret_cast<ANTLR3_MARKER>(c.text + slot.stop) - 1;
    t->line = slot.line;
    t->charPosition = slot.charPosition;
    t->textState = ANTLR3_TEXT_NONE;
    t->lineStart = const_cast<char *>(c.text + slot.lineStart);
    t->setTokenIndex(t, i);
    return t;
}

// The slot of LT(k) and its index; NULL for none, or with index -1 for the
// end of input.
TokenSlot *Locate(ANTLR3_INT32 k, ANTLR3_MARKER &i)
{
    CompactParse &c = *s_pCompact;
    i = 0;
    if (k < 0) {
        i = c.p + k;
        return SlotAt(i);
    }
    if (k == 0)
        return NULL;
    // A statement parsed from tokens already pulled (after a trial parse
    // over it) grows without pulling more: the bound is checked here too.
    // Tokens behind stay readable, for the parser's error recovery.
    static TokenSlot s_eof;
    i = -1;
    if (OverBound(c, c.looked, 1024))
        return &s_eof;
    ANTLR3_MARKER index = c.p + k - 1;
    if (!Fetch(index))
        return &s_eof;
    i = index;
    return &c.window[static_cast<size_t>(index - c.base)];
}

pANTLR3_COMMON_TOKEN StreamLT(pANTLR3_TOKEN_STREAM, ANTLR3_INT32 k)
{
    ANTLR3_MARKER i;
    TokenSlot *slot = Locate(k, i);
    if (slot == NULL)
        return NULL;
    if (i < 0)
        return &s_pCompact->source->eofToken;
    return slot->token != NULL ? slot->token : TokenAt(*slot, i);
}

pANTLR3_COMMON_TOKEN StreamGet(pANTLR3_TOKEN_STREAM, ANTLR3_UINT32 i)
{
    TokenSlot *slot = Fetch(i) || i < s_pCompact->base ? SlotAt(i) : NULL;
    return slot != NULL ? TokenAt(*slot, i) : NULL;
}

ANTLR3_UINT32 StreamLA(pANTLR3_INT_STREAM, ANTLR3_INT32 k)
{
    ANTLR3_MARKER i;
    TokenSlot *slot = Locate(k, i);
    if (slot == NULL)
        return ANTLR3_TOKEN_INVALID;
    return i < 0 ? ANTLR3_TOKEN_EOF : slot->type;
}

void StreamConsume(pANTLR3_INT_STREAM)
{
    if (Fetch(s_pCompact->p))
        ++s_pCompact->p;
}

ANTLR3_MARKER StreamIndex(pANTLR3_INT_STREAM)
{
    return s_pCompact->p;
}

ANTLR3_MARKER StreamMark(pANTLR3_INT_STREAM is)
{
    is->lastMarker = s_pCompact->p;
    s_pCompact->lastMarker = s_pCompact->p;
    return s_pCompact->p;
}

void StreamSeek(pANTLR3_INT_STREAM, ANTLR3_MARKER index)
{
    s_pCompact->p = index;
}

void StreamRewind(pANTLR3_INT_STREAM, ANTLR3_MARKER marker)
{
    s_pCompact->p = marker;
}

void StreamRewindLast(pANTLR3_INT_STREAM)
{
    s_pCompact->p = s_pCompact->lastMarker;
}

void StreamRelease(pANTLR3_INT_STREAM, ANTLR3_MARKER)
{
}

ANTLR3_UINT32 StreamSize(pANTLR3_INT_STREAM)
{
    return static_cast<ANTLR3_UINT32>(s_pCompact->end);
}

void InstallStream(pANTLR3_COMMON_TOKEN_STREAM cts)
{
    pANTLR3_TOKEN_STREAM ts = cts->tstream;
    pANTLR3_INT_STREAM is = ts->istream;
    s_pCompact->source = ts->tokenSource;
    ts->_LT = StreamLT;
    ts->get = StreamGet;
    is->_LA = StreamLA;
    is->consume = StreamConsume;
    is->index = StreamIndex;
    is->mark = StreamMark;
    is->seek = StreamSeek;
    is->rewind = StreamRewind;
    is->rewindLast = StreamRewindLast;
    is->release = StreamRelease;
    is->size = StreamSize;
}

// The node's text as the compilers read it: none without a token. A text the
// token holds is read in place; asking the token for it would make a string
// that stays in the string factory until the parse ends.
void NodeText(pANTLR3_BASE_TREE t, std::string &text)
{
    text.clear();
    pANTLR3_COMMON_TOKEN token = t->getToken(t);
    if (token == NULL)
        return;
    if (token->textState == ANTLR3_TEXT_CHARP) {
        if (token->strFactory != NULL && token->tokText.chars != NULL)
            text.assign(reinterpret_cast<const char *>(token->tokText.chars));
        return;
    }
    if (token->textState == ANTLR3_TEXT_STRING) {
        pANTLR3_STRING s = token->tokText.text;
        if (s != NULL && s->chars != NULL)
            text.assign(reinterpret_cast<const char *>(s->chars), s->len);
        return;
    }
    pANTLR3_STRING s = t->getText(t);
    if (s == NULL)
        return;
    if (s->chars != NULL)
        text.assign(reinterpret_cast<const char *>(s->chars), s->len);
    if (s->factory != NULL)
        s->factory->destroy(s->factory, s);
}

RVCompactNode *CopyNode(RVCompactStore &store, pANTLR3_BASE_TREE t, std::string &text)
{
    RVCompactNode *node = store.NewNode();
    node->type = t->getType(t);
    node->line = t->getLine(t);
    NodeText(t, text);
    node->text = store.CopyText(text.data(), text.size());
    node->textLength = static_cast<uint32_t>(text.size());
    node->childCount = t->getChildCount(t);
    node->children = node->childCount != 0 ? store.NewChildList(node->childCount) : NULL;
    return node;
}

// Copies a runtime tree without recursion: operator chains nest deeply.
// A statement of a block made compact earlier stands in the tree for its
// copy: a childless node whose `u` is the copy.
RVCompactNode *CopyTree(RVCompactStore &store, pANTLR3_BASE_TREE tree)
{
    struct Pending
    {
        pANTLR3_BASE_TREE tree;
        RVCompactNode *node;
        uint32_t next;
    };
    if (IsStandIn(tree->u))
        return static_cast<RVCompactNode *>(tree->u);
    std::string text;
    RVCompactNode *root = CopyNode(store, tree, text);
    std::vector<Pending> pending{{tree, root, 0}};
    while (!pending.empty()) {
        Pending &top = pending.back();
        if (top.next == top.node->childCount) {
            pending.pop_back();
            continue;
        }
        uint32_t i = top.next++;
        pANTLR3_BASE_TREE child = static_cast<pANTLR3_BASE_TREE>(top.tree->getChild(top.tree, i));
        if (IsStandIn(child->u)) {
            const_cast<RVCompactNode **>(top.node->children)[i] = static_cast<RVCompactNode *>(child->u);
            continue;
        }
        RVCompactNode *node = CopyNode(store, child, text);
        const_cast<RVCompactNode **>(top.node->children)[i] = node;
        pending.push_back({child, node, 0});
    }
    return root;
}

// After a statement: its lexer tokens before the last one consumed (the very
// first token stays, as the entry rule's start) and its made tokens are
// reused from now on.
void ReleaseTokens()
{
    CompactParse &c = *s_pCompact;
    for (const auto &e : c.pinned) {
        if (e.first != 0 && e.second.token != NULL)
            c.lexerTokens.spare.push_back(e.second.token);
    }
    c.pinned.clear();
    if (c.pinned.capacity() > 256)
        std::vector<std::pair<ANTLR3_MARKER, TokenSlot>>().swap(c.pinned);
    while (c.base < c.p - 1 && !c.window.empty()) {
        if (c.base != 0 && c.window.front().token != NULL)
            c.lexerTokens.spare.push_back(c.window.front().token);
        c.window.pop_front();
        ++c.base;
    }
    c.lastKept = -1;
    TokenRecycler &made = c.madeTokens;
    for (pANTLR3_COMMON_TOKEN t : made.issued) {
        if (t->custom == &s_madeMark) {
            t->custom = NULL;
            made.spare.push_back(t);
        }
    }
    made.spare.insert(made.spare.end(), made.blockSpare.begin(), made.blockSpare.end());
    made.blockSpare.clear();
    made.issued.clear();
}

// A fresh node factory for what follows. The one in use is kept when keep is
// true, else closed; the first one, which holds the entry rule's root, stays.
void NewArboretum(bool keep)
{
    CompactParse &c = *s_pCompact;
    pANTLR3_ARBORETUM used = c.adaptor->arboretum;
    pANTLR3_ARBORETUM fresh = antlr3ArboretumNew(used->unTruc.baseTree.strFactory);
    if (fresh == NULL)
        return;
    if (keep)
        c.routineArboretum = used;
    else if (used != c.firstArboretum && used != c.routineArboretum)
        used->close(used);
    c.adaptor->arboretum = fresh;
    InstallNodeFactory(fresh);
    RVForgetTrialNil();
    // Rewrite streams waiting for reuse keep a child list of the old factory.
    pANTLR3_VECTOR streams = c.parserState->rStreams;
    for (ANTLR3_UINT32 i = 0; streams != NULL && i < streams->count; ++i) {
        pANTLR3_REWRITE_RULE_ELEMENT_STREAM stream =
            static_cast<pANTLR3_REWRITE_RULE_ELEMENT_STREAM>(streams->get(streams, i));
        if (stream != NULL) {
            stream->elements = NULL;
            stream->singleElement = NULL;
        }
    }
}

// Gives a node back to its factory for reuse, and its token to the made
// tokens of the block if it was made.
void FreeNode(pANTLR3_BASE_TREE t)
{
    if (t->u == &s_freeMark)
        return;
    pANTLR3_COMMON_TOKEN token = t->getToken(t);
    if (token != NULL && token->custom == &s_madeMark) {
        token->custom = NULL;
        s_pCompact->madeTokens.blockSpare.push_back(token);
    }
    ReuseNode(t);
}

// Gives back the nodes under root, and those made since the statement
// beginning at token index from began that are in no tree (discarded in
// rewrites and recovery), all but root. With keep true none is given back,
// only forgotten.
void ReleaseNodes(pANTLR3_BASE_TREE root, ANTLR3_MARKER from, bool keep)
{
    CompactParse &c = *s_pCompact;
    std::vector<pANTLR3_BASE_TREE> &nodes = c.listed;
    nodes.clear();
    if (!keep && root != NULL)
        nodes.push_back(root);
    for (size_t i = 0; i < nodes.size(); ++i) {
        pANTLR3_BASE_TREE t = nodes[i];
        ANTLR3_UINT32 n = t->getChildCount(t);
        for (ANTLR3_UINT32 k = 0; k < n; ++k) {
            pANTLR3_BASE_TREE child = static_cast<pANTLR3_BASE_TREE>(t->getChild(t, k));
            if (child != NULL)
                nodes.push_back(child);
        }
    }
    for (size_t i = 1; i < nodes.size(); ++i)
        FreeNode(nodes[i]);
    if (nodes.capacity() > 4096)
        std::vector<pANTLR3_BASE_TREE>().swap(nodes);

    // The statement's nodes were made after the enclosing rule's, its nil
    // roots at its first token, the others past it.
    while (!c.madeNodes.empty()) {
        const CompactParse::MadeNode &m = c.madeNodes.back();
        if (m.p < from)
            break;
        bool live = m.node->u == reinterpret_cast<void *>(m.tag);
        if (m.p == from && live && !m.node->isNilNode(m.node) && m.node != root)
            break;
        if (live && m.node != root && !keep)
            FreeNode(m.node);
        c.madeNodes.pop_back();
    }
}

// Gives the lexer tokens of [from, to) back for reuse, where to is at most
// the parser's position less one. The slots before from that the window
// still holds are pinned, and the window then begins at to. The very first
// token stays, as the entry rule's start.
void ReleaseRange(ANTLR3_MARKER from, ANTLR3_MARKER to)
{
    CompactParse &c = *s_pCompact;
    while (!c.pinned.empty() && c.pinned.back().first >= from) {
        TokenSlot &slot = c.pinned.back().second;
        if (c.pinned.back().first != 0 && slot.token != NULL)
            c.lexerTokens.spare.push_back(slot.token);
        else if (slot.token != NULL)
            break; // the first token stays pinned
        c.pinned.pop_back();
    }
    for (ANTLR3_MARKER i = c.base; i < to && !c.window.empty(); ++i) {
        TokenSlot &slot = c.window.front();
        if (i < from || i == 0)
            c.pinned.emplace_back(i, slot);
        else if (slot.token != NULL)
            c.lexerTokens.spare.push_back(slot.token);
        c.window.pop_front();
        ++c.base;
    }
}

// Copies a tree, a nil tree as its children, to the end of list.
void CopyInto(RVCompactStore &store, pANTLR3_BASE_TREE tree, std::vector<RVCompactNode *> &list)
{
    if (tree == NULL)
        return;
    if (!tree->isNilNode(tree)) {
        list.push_back(CopyTree(store, tree));
        return;
    }
    ANTLR3_UINT32 n = tree->getChildCount(tree);
    for (ANTLR3_UINT32 i = 0; i < n; ++i)
        list.push_back(CopyTree(store, static_cast<pANTLR3_BASE_TREE>(tree->getChild(tree, i))));
}

// The routine's compact node: its head's children, then its body.
RVCompactNode *FinishRoutine(RVCompactStore &store)
{
    CompactParse &c = *s_pCompact;
    RVCompactNode *node = c.routineHead;
    size_t count = node->childCount + c.routineBody.size();
    RVCompactNode **children = store.NewChildList(count);
    for (uint32_t i = 0; i < node->childCount; ++i)
        children[i] = node->children[i];
    for (size_t i = 0; i < c.routineBody.size(); ++i)
        children[node->childCount + i] = c.routineBody[i];
    node->childCount = static_cast<uint32_t>(count);
    node->children = children;
    return node;
}
// Pulls the rest of the input through the lexer, for its error lines.
void DrainLexer()
{
    CompactParse &c = *s_pCompact;
    while (!c.atEof) {
        pANTLR3_COMMON_TOKEN t = c.source->nextToken(c.source);
        if (t == NULL || t->getType(t) == ANTLR3_TOKEN_EOF)
            c.atEof = true;
        else
            c.lexerTokens.spare.push_back(t);
    }
}

// The whole parse's result, as the runtime would have made it: no tree, the
// one statement, or a nil root over all of them.
void MakeCompactRoot(RVCompactStore &store)
{
    size_t count = store.topLevel.size();
    if (count == 0) {
        store.root = NULL;
        return;
    }
    if (count == 1) {
        store.root = store.topLevel[0];
        return;
    }
    RVCompactNode *root = store.NewNode();
    root->type = 0;
    root->line = store.topLevel[0]->line;
    root->text = store.CopyText("", 0);
    root->textLength = 0;
    root->childCount = static_cast<uint32_t>(count);
    RVCompactNode **children = store.NewChildList(count);
    for (size_t i = 0; i < count; ++i)
        children[i] = store.topLevel[i];
    root->children = children;
    store.root = root;
}

// Ends a compact parse: the tree is in the store, and everything of the
// runtime goes at once.
void FinishCompactParse(SyntaxTreeContext *context, pANTLR3_BASE_TREE tree)
{
    CompactParse &c = *s_pCompact;
    RVCompactStore &store = *c.store;
    if (!c.exceeded)
        DrainLexer();
    size_t held = HeldBytes(c, true);
    s_nPeakHeld = held > s_nPeakHeld ? held : s_nPeakHeld;
    if (c.exceeded || held > c.bound) {
        // Too large: no tree and no error lines; the caller reports it.
        s_bBoundExceeded = 1;
        store.topLevel.clear();
        store.root = NULL;
    } else if (tree != NULL) {
        // The entry rule's error node stands for the whole parse.
        store.topLevel.clear();
        store.root = CopyTree(store, tree);
    } else {
        MakeCompactRoot(store);
    }
    if (!s_bBoundExceeded) {
        // The compilers read these lines from standard error, the only channel there is.
        (void)std::fputs(c.lexerErrors.c_str(), stderr);
        (void)std::fputs(c.parserErrors.c_str(), stderr);
    }

    if (c.adaptor->arboretum != c.firstArboretum) {
        c.adaptor->arboretum->close(c.adaptor->arboretum);
        c.adaptor->arboretum = c.firstArboretum;
    }
    context->parser->free(context->parser);
    context->parser = NULL;
    context->tokenStream->free(context->tokenStream);
    context->tokenStream = NULL;
    context->lexer->free(context->lexer);
    context->lexer = NULL;
    context->start = NULL;
    context->stop = NULL;
    context->tree = NULL;
    context->tokenList = NULL;
    context->compactTree = store.root;
    delete s_pCompact;
    s_pCompact = NULL;
    g_bIsCompactParse = 0;
}

} // namespace

extern "C" void RVTopLevelTree(pANTLR3_BASE_TREE_ADAPTOR adaptor, pANTLR3_BASE_TREE root,
                               pANTLR3_BASE_TREE tree)
{
    if (s_pCompact == NULL) {
        adaptor->addChild(adaptor, root, tree);
        return;
    }
    CompactParse &c = *s_pCompact;
    RVCompactStore &store = *c.store;
    if (c.routine != NULL && tree == c.routine)
        store.topLevel.push_back(FinishRoutine(store));
    else
        CopyInto(store, tree, store.topLevel); // a routine that ended in an error node too
    c.routine = NULL;
    c.routineHead = NULL;
    std::vector<RVCompactNode *>().swap(c.routineBody);

    ReleaseTokens();
    pANTLR3_ARBORETUM kept = c.routineArboretum;
    c.routineArboretum = NULL;
    NewArboretum(false);
    if (kept != NULL && kept != c.firstArboretum)
        kept->close(kept);
}

extern "C" void RVBodyStatement(pANTLR3_BASE_TREE_ADAPTOR adaptor, pANTLR3_BASE_TREE routine,
                                pANTLR3_BASE_TREE tree)
{
    if (s_pCompact == NULL) {
        adaptor->addChild(adaptor, routine, tree);
        return;
    }
    CompactParse &c = *s_pCompact;
    RVCompactStore &store = *c.store;
    // The routine's head (its name and arguments) is complete before its
    // first body statement: it is copied then, and its node factory is kept
    // until the routine is done.
    bool first = c.routine != routine;
    if (first) {
        c.routine = routine;
        c.routineHead = CopyTree(store, routine);
        c.routineBody.clear();
    }
    CopyInto(store, tree, c.routineBody);
    ReleaseTokens();
    NewArboretum(first);
}

extern "C" void RVBlockStatement(pANTLR3_COMMON_TOKEN start, pANTLR3_BASE_TREE tree)
{
    if (s_pCompact == NULL || s_pCompact->exceeded)
        return;
    CompactParse &c = *s_pCompact;
    ANTLR3_MARKER from = start != NULL && start != &c.source->eofToken ? start->getTokenIndex(start) : c.p;
    bool nil = tree != NULL && tree->isNilNode(tree);
    if ((nil && tree->getChildCount(tree) != 0) || (tree != NULL && !nil && !c.lexerTokens.havePristine)) {
        // Several statements' trees under a nil root: left as they are, with
        // their tokens.
        ReleaseNodes(tree, from, true);
        return;
    }
    if (tree != NULL && !nil) {
        RVCompactNode *copy = CopyTree(*c.store, tree);
        ReleaseNodes(tree, from, false);
        pANTLR3_COMMON_TOKEN token = tree->getToken(tree);
        if (token != NULL && token->custom == &s_madeMark) {
            token->custom = NULL;
            c.madeTokens.blockSpare.push_back(token);
        }
        // The stand-in's child list goes back to its factory's vector
        // factory, which made it.
        pANTLR3_COMMON_TREE common = static_cast<pANTLR3_COMMON_TREE>(tree->super);
        if (tree->children != NULL) {
            tree->children->clear(tree->children);
            if (tree->children->factoryMade && common->factory != NULL) {
                common->factory->vFactory->returnVector(common->factory->vFactory, tree->children);
                tree->children = NULL;
            }
        }
        if (!c.haveStandIn) {
            std::memcpy(static_cast<void *>(&c.standIn), &c.lexerTokens.pristine, sizeof c.standIn);
            c.haveStandIn = true;
        }
        common->token = &c.standIn;
        tree->u = copy;
    } else {
        ReleaseNodes(NULL, from, false);
    }
    // The statement's lexer tokens, but its last, which the parser may still
    // read as LT(-1); that of the statement before goes now if it is adjacent.
    ANTLR3_MARKER last = c.p - 1;
    if (last < from)
        return;
    if (c.lastKept >= 0 && c.lastKept + 1 == from)
        from = c.lastKept;
    ReleaseRange(from, last);
    c.lastKept = last;
}

extern "C" int RVCompactTakeErrorLine(int parser, const char *line)
{
    if (s_pCompact == NULL)
        return 0;
    (parser ? s_pCompact->parserErrors : s_pCompact->lexerErrors) += line;
    return 1;
}

void RVForgetCompactOutcome(void)
{
    s_bBoundExceeded = 0;
    s_nPeakHeld = 0;
}

SyntaxTreeContext *GenerateCompactSyntaxTree(const char *text)
{
    if (text == NULL)
        return NULL;
    RVForgetCompactOutcome();
    SyntaxTreeContext *context = RVOpenParse(text, RV_PARSE_COMPILE, 1);
    if (context == NULL)
        return NULL;

    pANTLR3_BASE_TREE_ADAPTOR adaptor = context->parser->adaptor;
    pANTLR3_RECOGNIZER_SHARED_STATE lexState = context->lexer->pLexer->rec->state;
    if (lexState->tokFactory == NULL)
        lexState->tokFactory = antlr3TokenFactoryNew(context->input);
    context->compactStore = new (std::nothrow) RVCompactStore();
    s_pCompact = new (std::nothrow) CompactParse();
    if (context->compactStore == NULL || s_pCompact == NULL || lexState->tokFactory == NULL ||
        adaptor->tokenFactory == NULL) {
        delete s_pCompact;
        s_pCompact = NULL;
        g_bIsCompactParse = 0;
        RVCloseParse();
        CleanupSyntaxTree(context);
        return NULL;
    }
    s_pCompact->lastKept = -1;
    s_pCompact->residentBase = ProcessResidentBytes();
    s_pCompact->residentGrowth = 0;
    s_pCompact->store = static_cast<RVCompactStore *>(context->compactStore);
    s_pCompact->bound = s_nCompactBound;
    s_pCompact->parserState = context->parser->pParser->rec->state;
    s_pCompact->adaptor = static_cast<pANTLR3_COMMON_TREE_ADAPTOR>(adaptor->super);
    s_pCompact->firstArboretum = s_pCompact->adaptor->arboretum;
    InstallNodeFactory(s_pCompact->firstArboretum);
    InstallRecycler(s_pCompact->lexerTokens, lexState->tokFactory, NewLexerToken);
    InstallRecycler(s_pCompact->madeTokens, adaptor->tokenFactory, NewMadeToken);
    s_pCompact->text = static_cast<const char *>(context->input->data);
    InstallStream(context->tokenStream);

    RVRunParse(context, RV_PARSE_COMPILE);

    FinishCompactParse(context, context->tree);
    RVCloseParse();
    if (context->compactTree == NULL) {
        CleanupSyntaxTree(context);
        return NULL;
    }
    return context;
}

void SetCompactParseBound(size_t bytes)
{
    s_nCompactBound = bytes;
}

int CompactParseExceededBound(void)
{
    return s_bBoundExceeded;
}

size_t ProcessResidentBytes(void)
{
    // /proc/self/statm: size, resident, ... in pages.
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    (void)close(fd); // read only: nothing is lost
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char *resident = std::strchr(text, ' ');
    if (resident == NULL)
        return 0;
    long pageSize = sysconf(_SC_PAGESIZE);
    return static_cast<size_t>(std::strtoul(resident + 1, NULL, 10)) * static_cast<size_t>(pageSize > 0 ? pageSize : 4096);
}

size_t CompactParsePeakBytes(void)
{
    return s_nPeakHeld;
}
