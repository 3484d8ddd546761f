// Declaration pass, symbol tables and the Lua names of script names.

#include <cstdio>
#include <vector>

#include "Compiler.h"
#include "CheckedIo.h"
#include "CompilerTreeNode.h"
#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

int CCompiler::GenerateSymbolList(void* pRoot)
{
    // Built-in functions and namespaces are entered under the empty prefix before the tree is
    // walked, so a script declaration that reuses one of their names is reported as a duplicate.
    // Their value packs the parameter counts: required counts in the low 16 bits and optional
    // counts above them, so 2 required and 1 optional give 0x10002.
    for (uint32_t i = 0; i < m_nBulidInFunTableSize; ++i)
    {
        const SBuildInFun& row = m_buildInFunTable[i];
        InsertSymbolList(nullptr, row.m_pFunName, "", ST_BUILDIN_FUNCTION,
                         static_cast<int>((row.m_nParamNum & 0xFFFF) | (row.m_nOptionalParamNum << 16)));
    }
    for (uint32_t i = 0; i < m_nBulidInNameSpaceTableSize; ++i)
        InsertSymbolList(nullptr, m_pBuildInNameSpaceTable[i], "", ST_BUILDIN_NAMESPACE, 0);
    SearchForSymbolList(pRoot);
    return 0;
}

// Walks the tree in document order with a stack of its own, so that a
// deep expression tree cannot exhaust the thread's stack.
int CCompiler::SearchForSymbolList(void* pNode)
{
    using namespace TreeNode;
    // m_nNext indexes the next child to visit; m_bRoutine marks a frame whose pop ends a routine's
    // scope.
    struct SFrame
    {
        void* m_pNode;
        uint32_t m_nNext;
        bool m_bRoutine;
    };
    std::vector<SFrame> stack;

    auto visit = [this, &stack](void* p) {
        if (p == nullptr)
            return;
        bool bRoutine = false;
        switch (Type(p))
        {
        case STATEMENT_DIM:
            for (uint32_t i = 0; i < ChildCount(p); ++i)
            {
                void* pItem = Child(p, i);
                if (Type(pItem) == OPERATOR_EQU)
                    continue;
                std::string strName = GetTreeNodeString(pItem);
                uint32_t nDims = 0;
                if (IsArray(pItem, nDims))
                    InsertSymbolList(pItem, strName, m_strScopePrefix, ST_ARRAY, static_cast<int>(nDims));
                else
                    InsertSymbolList(pItem, strName, m_strScopePrefix, ST_VARIABLE, 0);
            }
            break;

        case STATEMENT_SUB:
        case STATEMENT_FUNCTION:
        {
            void* pName = Child(p, 0);
            std::string strName = GetTreeNodeString(pName);
            int nParams = 0;
            void* pParams = Child(p, 1);
            if (pParams != nullptr && Type(pParams) == AUX_TOKEN_ARGUMENT_LIST)
            {
                nParams = static_cast<int>(ChildCount(pParams));
                for (uint32_t i = 0; i < ChildCount(pParams); ++i)
                {
                    void* pParam = Child(pParams, i);
                    // Parameters are keyed under the routine name with a colon, matching the
                    // prefix that the statement pass sets while it encodes them.
                    InsertSymbolList(pParam, GetTreeNodeString(pParam), strName + ":", ST_PARAMETER, 0);
                }
            }
            InsertSymbolList(pName, strName, "", ST_FUNCTION, nParams);
            // Set after the name and parameters are entered, so that only Dims and labels in the
            // body get the routine's prefix.
            m_strScopePrefix = UpperCase(strName) + ":";
            bRoutine = true;
            break;
        }

        case STATEMENT_REM:
        {
            void* pLabel = Child(p, 0);
            std::string strKey = GenerateID(pLabel);
            // The map is used as a set of label keys; a repeated label is reported and the first
            // one is kept.
            if (m_mapLabel.find(strKey) == m_mapLabel.end())
                m_mapLabel[strKey] = nullptr;
            else if (pLabel != nullptr)
                ReportCompileError(Line(p), CE_DUPLICATE_NAME, GetTreeNodeString(pLabel), 1225);
            break;
        }

        case STATEMENT_IMPORT:
            ProcessImport(Child(p, 0));
            break;

        default:
            break;
        }
        // Pushed after the node is handled, so its children are visited next, one per loop turn,
        // in pre-order.
        stack.push_back(SFrame{p, 0, bRoutine});
    };

    visit(pNode);
    while (!stack.empty())
    {
        SFrame& top = stack.back();
        if (top.m_nNext < ChildCount(top.m_pNode))
        {
            void* pChild = Child(top.m_pNode, top.m_nNext++);
            visit(pChild);
            continue;
        }
        if (top.m_bRoutine)
            m_strScopePrefix.clear();
        stack.pop_back();
    }
    return 0;
}

std::string CCompiler::InsertSymbolList(void* pNode, std::string strName, std::string strPrefix, SYMBOL_TYPE eType,
                                        int nValue)
{
    std::string strKey = strPrefix + strName;
    // The declared sets keep the key in its original case; the symbol map uses the upper-cased
    // key, which makes lookups case-insensitive.
    if (eType == ST_VARIABLE || eType == ST_PARAMETER || eType == ST_ARRAY)
        m_setDeclaredVariables.insert(strKey);
    else if (eType == ST_FUNCTION)
        m_setDeclaredRoutines.insert(strKey);

    strKey = UpperCase(strKey);
    // On a duplicate the first entry is kept and an error is reported; the key is returned either
    // way.
    if (GetSymbolType(strKey) != ST_NONE)
    {
        if (pNode != nullptr)
            ReportCompileError(TreeNode::Line(pNode), CE_DUPLICATE_NAME, GetTreeNodeString(pNode), 2127);
        else
            ReportCompileError(0, CE_DUPLICATE_NAME, std::string(), 2130);
    }
    else
    {
        m_mapSymbol[strKey] = std::make_pair(eType, static_cast<uint32_t>(nValue));
    }
    return strKey;
}

CCompiler::SYMBOL_TYPE CCompiler::GetSymbolType(const std::string& strKey)
{
    auto it = m_mapSymbol.find(strKey);
    return it != m_mapSymbol.end() ? it->second.first : ST_NONE;
}

std::string CCompiler::GetLocalID(const std::string& strName)
{
    if (m_strScopePrefix.empty())
        return strName;
    return m_strScopePrefix + strName;
}

// Upper-cases the name, then writes "id" followed by two hex digits for each byte, so "ab" and
// "AB" both give id4142. The colon of a scoped name is encoded too ("F:X" gives id463a58). Each
// result is cached per name.
std::string CCompiler::GenerateStdName(const std::string& strName)
{
    std::string strUpper = UpperCase(strName);
    auto it = m_mapStdName.find(strUpper);
    if (it != m_mapStdName.end())
        return it->second;

    std::string strStd = "id";
    // A byte is at most ff, so two digits and the NUL fit in four characters.
    char szHex[4];
    for (unsigned char c : strUpper)
    {
        VoveDer::FormatInto(szHex, sizeof(szHex), "%x", c);
        strStd += szHex;
    }
    m_mapStdName.emplace(strUpper, strStd);
    return strStd;
}

std::string CCompiler::GenerateID(void* pNode)
{
    return GenerateStdName(GetLocalID(GetTreeNodeString(pNode)));
}

std::string CCompiler::GetTreeNodeString(void* pNode)
{
    return TreeNode::Text(pNode);
}

} // namespace VelmarLua
