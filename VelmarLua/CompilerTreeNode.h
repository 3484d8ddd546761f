#pragma once

// Read access to the front end's syntax-tree nodes, for the compilers only.

#include "CompactTree.h"

#include <cstdint>
#include <string>

namespace VelmarLua {
namespace TreeNode {

// Node types the compilers switch on.
enum
{
    STATEMENT_CALL = 4,
    STATEMENT_DIM = 5,
    STATEMENT_DO = 6,
    STATEMENT_WHILE = 8,
    STATEMENT_UNTIL = 9,
    STATEMENT_FOR = 10,
    STATEMENT_SUB = 12,
    STATEMENT_FUNCTION = 13,
    STATEMENT_ENDSCRIPT = 14,
    STATEMENT_TO = 16,
    STATEMENT_STEP = 17,
    STATEMENT_IN = 19,
    STATEMENT_IF = 20,
    STATEMENT_ELSEIF = 22,
    STATEMENT_ELSE = 23,
    STATEMENT_SELECT = 24,
    STATEMENT_CASE = 25,
    STATEMENT_RANDOMIZE = 26,
    STATEMENT_GOTO = 27,
    STATEMENT_REM = 28,
    STATEMENT_IMPORT = 29,
    STATEMENT_DO_CONDITION = 30,
    STATEMENT_SIMPLE_CALL = 32,
    STATEMENT_EXIT_SUB = 34,
    STATEMENT_EXIT_FUNCTION = 35,
    STATEMENT_EXIT_DO = 36,
    STATEMENT_EXIT_FOR = 37,
    STATEMENT_EXIT_WHILE = 38,
    CLAUSE_CASE_ELSE = 44,
    CONST_NULL = 45,
    CONST_TRUE = 46,
    CONST_FALSE = 47,
    OPERATOR_ADD = 48,
    OPERATOR_SUB = 49,
    OPERATOR_MUL = 50,
    OPERATOR_DIV = 51,
    OPERATOR_INTDIV = 52,
    OPERATOR_EQU = 53,
    OPERATOR_MOD = 54,
    OPERATOR_EXP = 55,
    OPERATOR_OR = 56,
    OPERATOR_AND = 57,
    OPERATOR_NOT = 58,
    OPERATOR_LT = 59,
    OPERATOR_GT = 60,
    OPERATOR_NE = 61,
    OPERATOR_LET = 62,
    OPERATOR_GET = 63,
    AUX_SYMBOL_COMMA = 64,
    AUX_SYMBOL_LPARENTHESIS = 66,
    AUX_SYMBOL_LBRACKET = 68,
    AUX_SYMBOL_LBRACE = 70,
    AUX_SYMBOL_AND = 72,
    AUX_TOKEN_ARGUMENT_LIST = 75,
    AUX_TOKEN_TABLE_ITEM = 76,
    AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY = 77,
    AUX_TOKEN_CASE_CONDITIONS_LIST = 78,
    ID = 83,
    STRING = 84,
    FLOAT = 85,
    HEX_INT = 86,
    DEC_INT = 87,
};

inline const RVCompactNode* AsNode(void* p)
{
    return static_cast<const RVCompactNode*>(p);
}

inline uint32_t Type(void* p)
{
    // Null gives 0, the same type GenerateCodeBlock treats as a plain list of statements.
    // GenerateCodeBlock tests for null before it reads the type.
    return p ? AsNode(p)->type : 0;
}

inline uint32_t ChildCount(void* p)
{
    return p ? AsNode(p)->childCount : 0;
}

// Null when i is not below the child count.
inline void* Child(void* p, uint32_t i)
{
    if (p == nullptr || i >= ChildCount(p))
        return nullptr;
    // The index is checked against childCount, so Child(p, 3) on a node with three children gives
    // null rather than reading past the array.
    return AsNode(p)->children[i];
}

inline uint32_t Line(void* p)
{
    return p ? AsNode(p)->line : 0;
}

// The node's text as written; empty for a node without a token.
inline std::string Text(void* p)
{
    if (p == nullptr)
        return std::string();
    // The string is built from the pointer and the length, so the node text need not end in a NUL.
    return std::string(AsNode(p)->text, AsNode(p)->textLength);
}

} // namespace TreeNode
} // namespace VelmarLua
