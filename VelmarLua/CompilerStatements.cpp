// Translation pass: statements, blocks, routines and loops.

#include <iterator>

#include "Compiler.h"
#include "CompilerTreeNode.h"
#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

using namespace TreeNode;

namespace {

// Construct kinds and the Exit statements that leave them.
const int s_exitPairs[4][2] = {
    {STATEMENT_DO, STATEMENT_EXIT_DO},
    {STATEMENT_DO_CONDITION, STATEMENT_EXIT_DO},
    {STATEMENT_FOR, STATEMENT_EXIT_FOR},
    {STATEMENT_WHILE, STATEMENT_EXIT_WHILE},
};

} // namespace

// Appends one generated Lua line, tagged with the script line it came from (0 when it has none).
// It is marked as inside a routine while m_strScopePrefix is non-empty; GenerateSubOrFunction sets
// that prefix before a body and clears it afterwards.
void CCompiler::InsertStatement(std::string strText, uint32_t nLine)
{
    SStatement st;
    st.m_nLineNum = nLine;
    st.m_nInsideRoutine = m_strScopePrefix.empty() ? 0 : 1;
    st.m_strText = std::move(strText);
    m_listStatement.push_back(std::move(st));
}

int CCompiler::GetAutoIncreasedUniqueId()
{
    // Returns the counter and then increments it, so successive calls give 5, then 6, and so on.
    // This keeps exit labels distinct.
    return m_nUniqueId++;
}

// Sends one tree node to its generator by node type; the second parameter is unused. Most
// statement kinds emit code only while IsNeedGenerateCodeBlock returns true. Dim and Sub/Function
// are handled whatever it returns, and Import emits nothing. Always returns 0.
int CCompiler::GenerateCodeBlock(void* pNode, int)
{
    if (pNode == nullptr)
        return 0;

    uint32_t nType = Type(pNode);
    // A node of type 0 is a list, and its children are generated in order.
    if (nType == 0)
    {
        for (uint32_t i = 0; i < ChildCount(pNode); ++i)
            GenerateCodeBlock(Child(pNode, i), 0);
        return 0;
    }

    // Read once for the cases that need it; Child gives null when the node has no children, and
    // the call and Randomize cases test for that.
    void* pChild0 = Child(pNode, 0);
    switch (nType)
    {
    case STATEMENT_CALL:
    case STATEMENT_SIMPLE_CALL:
        if (IsNeedGenerateCodeBlock() && pChild0 != nullptr)
        {
            // The third argument is true only for a full Call statement. The line is taken from
            // the reference node, not from the statement node.
            std::string strRef = GenerateReferenceBlock(pChild0, 0, nType == STATEMENT_CALL);
            InsertStatement("do " + strRef + " end", Line(pChild0));
        }
        break;
    case STATEMENT_DIM:
        GenerateDimStatement(pNode);
        break;
    case STATEMENT_DO:
        if (IsNeedGenerateCodeBlock())
            GenerateDoLoopStatement(pNode);
        break;
    case STATEMENT_WHILE:
    case STATEMENT_DO_CONDITION:
        if (IsNeedGenerateCodeBlock())
            GenerateWhileStatement(pNode, nType);
        break;
    case STATEMENT_FOR:
    case STATEMENT_TO:
        if (IsNeedGenerateCodeBlock())
            GenerateForStatement(pNode);
        break;
    case STATEMENT_SUB:
    case STATEMENT_FUNCTION:
        GenerateSubOrFunction(pNode);
        break;
    case STATEMENT_ENDSCRIPT:
        if (IsNeedGenerateCodeBlock())
            InsertStatement("error(\"EndScript\")", Line(pNode));
        break;
    case STATEMENT_IN:
        if (IsNeedGenerateCodeBlock())
            GenerateForInStatement(pNode);
        break;
    case STATEMENT_IF:
        if (IsNeedGenerateCodeBlock())
            GenerateIfStatement(pNode);
        break;
    case STATEMENT_SELECT:
        if (IsNeedGenerateCodeBlock())
            GenerateSelectStatement(pNode);
        break;
    case STATEMENT_RANDOMIZE:
        if (IsNeedGenerateCodeBlock())
        {
            // Without a seed expression the seed is os.time().
            std::string strSeed = pChild0 != nullptr ? GenerateExpressionBlock(pChild0) : "os.time()";
            InsertStatement("math.randomseed(" + strSeed + ")", Line(pNode));
        }
        break;
    case STATEMENT_GOTO:
        if (IsNeedGenerateCodeBlock())
        {
            std::string strLabel = GenerateID(pChild0);
            // The label is encoded with the current scope prefix, just as the declaration pass
            // stored it in m_mapLabel. A goto therefore finds only labels of its own routine, or
            // global ones outside routines.
            if (m_mapLabel.find(strLabel) != m_mapLabel.end())
                InsertStatement("goto " + strLabel, Line(pNode));
            else
                ReportCompileError(Line(pNode), CE_UNDEFINED_NAME, GetTreeNodeString(pChild0), 1304);
        }
        break;
    case STATEMENT_REM:
        if (IsNeedGenerateCodeBlock())
            InsertStatement("::" + GenerateID(pChild0) + "::", Line(pNode));
        break;
    case STATEMENT_IMPORT:
        break;
    case STATEMENT_EXIT_SUB:
    case STATEMENT_EXIT_FUNCTION:
    case STATEMENT_EXIT_DO:
    case STATEMENT_EXIT_FOR:
    case STATEMENT_EXIT_WHILE:
        if (IsNeedGenerateCodeBlock())
            GenerateExitStatement(pNode, nType);
        break;
    case OPERATOR_EQU:
        if (IsNeedGenerateCodeBlock())
            GenereateAssignmentStatement(pNode);
        break;
    default:
        // Only a tree left behind by a syntax error has other nodes here,
        // and that compile fails anyway.
        break;
    }
    return 0;
}

// Generates children nFirst up to nEnd (exclusive) of pNode; an nEnd of 0 means up to the child
// count. A nonzero nKind pushes a loop-stack entry with an empty label for the body, and
// GenerateExitStatement may fill in that label. The entry is popped afterwards, and its label is
// returned as ::label:: for the caller to emit after the loop's end, or an empty string when
// nothing jumped out.
std::string CCompiler::GenerateSubCodeBlock(void* pNode, uint32_t nKind, uint32_t nFirst, uint32_t nEnd)
{
    if (pNode == nullptr)
        return std::string();
    if (nKind != 0)
        m_listLoopStack.emplace_back(nKind, std::string());
    if (nEnd == 0)
        nEnd = ChildCount(pNode);

    // An empty body of a loop kind gets a single filler statement; Select and routine kinds get
    // nothing.
    if (nFirst >= nEnd)
    {
        if (nKind == STATEMENT_DO || nKind == STATEMENT_WHILE || nKind == STATEMENT_FOR ||
            nKind == STATEMENT_DO_CONDITION)
            InsertStatement("math.abs(0)", 0);
    }
    else
    {
        for (uint32_t i = nFirst; i < nEnd; ++i)
            GenerateCodeBlock(Child(pNode, i), 1);
    }

    if (nKind == 0)
        return std::string();
    // Copied before pop_back, because the reference from back() does not outlive the pop.
    std::string strLabel = m_listLoopStack.back().second;
    m_listLoopStack.pop_back();
    return strLabel.empty() ? std::string() : "::" + strLabel + "::";
}

// Exit Sub and Exit Function are accepted only inside a routine. Loop exits search the loop stack
// from the innermost entry outward for the first kind that s_exitPairs pairs with this exit. If
// that entry is innermost, a break is enough; otherwise a goto is emitted to a label that is
// created once per entry and placed after that loop's end. For example, Exit Do inside a For
// inside a Do, with the counter at 7, gives goto EXIT_STATEMENT_TARGET_7.
void CCompiler::GenerateExitStatement(void* pNode, uint32_t nType)
{
    std::string strText;
    bool bAccepted = false;

    if (nType == STATEMENT_EXIT_SUB)
    {
        bAccepted = !m_strScopePrefix.empty();
        // Lua allows return only as the last statement of a block, so do ... end lets it stand
        // anywhere in a body; the same holds for the break below.
        strText = "do return end";
    }
    else if (nType == STATEMENT_EXIT_FUNCTION)
    {
        bAccepted = !m_strScopePrefix.empty();
        // Returns the hidden local that the function header declares.
        strText = std::string("do return ") + RETURN_VALUE_VAR_NAME + " end";
    }
    else
    {
        for (auto it = m_listLoopStack.rbegin(); it != m_listLoopStack.rend() && !bAccepted; ++it)
        {
            for (const auto& pair : s_exitPairs)
            {
                if (static_cast<uint32_t>(pair[0]) != it->first || static_cast<uint32_t>(pair[1]) != nType)
                    continue;
                bAccepted = true;
                if (it == m_listLoopStack.rbegin())
                {
                    strText = "do break end";
                }
                else
                {
                    if (it->second.empty())
                        it->second = "EXIT_STATEMENT_TARGET_" + std::to_string(GetAutoIncreasedUniqueId());
                    strText = "goto " + it->second;
                }
                break;
            }
        }
    }

    if (bAccepted)
        InsertStatement(strText, Line(pNode));
    else
        ReportCompileError(Line(Child(pNode, 0)), CE_WRONG_SCOPE, 1008, nType);
}

// Emits the Lua function header, the body and the closing end. m_strScopePrefix is set to NAME:
// before the parameters are encoded, so that their names match the keys the declaration pass
// stored as Name:param. The prefix is also set before the body, so that GetLocalID scopes its
// names and InsertStatement marks its lines as inside a routine.
void CCompiler::GenerateSubOrFunction(void* pNode)
{
    if (pNode == nullptr)
        return;
    void* pName = Child(pNode, 0);
    std::string strName = GetTreeNodeString(pName);
    if (strName.empty())
    {
        ReportCompileError(Line(pNode), CE_UNKNOWN, 663, Type(pName));
        return;
    }
    // Upper-cased so that the prefix matches the upper-cased symbol keys.
    strName = UpperCase(strName);
    std::string strFun = GetStdFunNameInLua(strName);
    m_strScopePrefix = strName + ":";

    bool bFunction = Type(pNode) == STATEMENT_FUNCTION;
    void* pParams = Child(pNode, 1);
    bool bHasParams = pParams != nullptr && Type(pParams) == AUX_TOKEN_ARGUMENT_LIST;
    std::string strHeader = "function " + strFun + "(";
    if (bHasParams)
    {
        for (uint32_t i = 0; i < ChildCount(pParams); ++i)
        {
            if (i > 0)
                strHeader += ",";
            strHeader += GenerateID(Child(pParams, i));
        }
    }
    strHeader += ")";
    if (bFunction)
        strHeader += std::string(" local ") + RETURN_VALUE_VAR_NAME;
    InsertStatement(strHeader, 0);

    // Locals of the body are declared right after the header.
    m_itRoutineHeader = std::prev(m_listStatement.end());
    // Cleared before and after the body, so that a local of one routine does not suppress its
    // declaration in the next routine.
    m_setHoistedLocals.clear();

    // The body starts after the name and, if present, the parameter list. The routine kind is
    // pushed on the loop stack, which makes loop exits search past it without a match.
    GenerateSubCodeBlock(pNode, Type(pNode), bHasParams ? 2 : 1, 0);

    if (bFunction)
        InsertStatement(std::string("return ") + RETURN_VALUE_VAR_NAME + " end ", 0);
    else
        InsertStatement(" end ", 0);
    m_setHoistedLocals.clear();
    m_strScopePrefix.clear();
}

// Child 0 is the condition. The remaining children are either Then-part statements, ElseIf nodes
// (condition at 0, body from 1) or an Else node (body from 0). All of them share one closing end.
void CCompiler::GenerateIfStatement(void* pNode)
{
    if (pNode == nullptr)
        return;
    InsertStatement("if " + GenerateExpressionBlock(Child(pNode, 0)) + " then ", Line(pNode));
    for (uint32_t i = 1; i < ChildCount(pNode); ++i)
    {
        void* pChild = Child(pNode, i);
        switch (Type(pChild))
        {
        case STATEMENT_ELSEIF:
            InsertStatement("elseif " + GenerateExpressionBlock(Child(pChild, 0)) + " then ", Line(pChild));
            GenerateSubCodeBlock(pChild, 0, 1, 0);
            break;
        case STATEMENT_ELSE:
            InsertStatement("else ", Line(pChild));
            GenerateSubCodeBlock(pChild, 0, 0, 0);
            break;
        default:
            GenerateCodeBlock(pChild, 0);
            break;
        }
    }
    InsertStatement("end", 0);
}

void CCompiler::GenerateWhileStatement(void* pNode, uint32_t nKind)
{
    if (pNode == nullptr)
        return;
    void* pCond = Child(pNode, 0);
    // Both While and Do with a leading condition become a Lua while loop; an Until condition is
    // negated.
    if (Type(pCond) == STATEMENT_UNTIL)
        InsertStatement("while  not " + GenerateExpressionBlock(Child(pCond, 0)) + " do ", Line(pNode));
    else
        InsertStatement("while " + GenerateExpressionBlock(pCond) + " do ", Line(pNode));
    std::string strLabel = GenerateSubCodeBlock(pNode, nKind, 1, 0);
    InsertStatement("end", 0);
    if (!strLabel.empty())
        InsertStatement(strLabel, 0);
}

// Becomes repeat ... until. Child 0 holds the condition but is generated after the body, because
// Lua puts it at the end. A While condition is negated, so Do ... Loop While x becomes until not
// x.
void CCompiler::GenerateDoLoopStatement(void* pNode)
{
    if (pNode == nullptr)
        return;
    InsertStatement("repeat ", Line(pNode));
    std::string strLabel = GenerateSubCodeBlock(pNode, STATEMENT_DO, 1, 0);
    void* pCond = Child(pNode, 0);
    if (Type(pCond) == STATEMENT_UNTIL)
    {
        pCond = Child(pCond, 0);
        InsertStatement(" until " + GenerateExpressionBlock(pCond), Line(pCond));
    }
    else
    {
        InsertStatement(" until  not " + GenerateExpressionBlock(pCond), Line(pCond));
    }
    if (!strLabel.empty())
        InsertStatement(strLabel, 0);
}

// The selector is evaluated once into a temporary local inside a do block. Each value clause
// becomes an if or elseif test that joins its conditions with or. For example, Select x / Case 1,
// 2 / Case Else becomes do local T = x if (T==1) or (T==2) then ... else ... end end. Children
// that are not Case clauses are skipped.
void CCompiler::GenerateSelectStatement(void* pNode)
{
    if (pNode == nullptr)
        return;
    void* pValue = Child(pNode, 0);
    InsertStatement(std::string("do local ") + TEMP_VAR_NAME + " = " + GenerateExpressionBlock(pValue), Line(pValue));

    uint32_t nValueClauses = 0;
    for (uint32_t i = 1; i < ChildCount(pNode); ++i)
    {
        void* pClause = Child(pNode, i);
        if (Type(pClause) != STATEMENT_CASE)
            continue;
        void* pHead = Child(pClause, 0);
        uint32_t nHeadType = Type(pHead);
        if (nHeadType == CLAUSE_CASE_ELSE)
        {
            // Without a value clause before it, its statements simply run.
            if (Child(pClause, 1) != nullptr && nValueClauses != 0)
                InsertStatement("else", Line(pHead));
        }
        else if (nHeadType == AUX_TOKEN_CASE_CONDITIONS_LIST)
        {
            std::string strLine = nValueClauses == 0 ? "if " : "elseif ";
            for (uint32_t j = 0; j < ChildCount(pHead); ++j)
            {
                if (j > 0)
                    strLine += " or ";
                strLine += std::string("(") + TEMP_VAR_NAME + "==" + GenerateExpressionBlock(Child(pHead, j)) + ")";
            }
            strLine += " then ";
            InsertStatement(strLine, Line(pHead));
            ++nValueClauses;
        }
        else
        {
            ReportCompileError(Line(pNode), CE_UNKNOWN, 851, nHeadType);
        }
        // The Select kind on the loop stack means that a loop exit inside a case reaches its
        // enclosing loop through a goto rather than a break.
        GenerateSubCodeBlock(pClause, STATEMENT_SELECT, 1, 0);
    }
    if (nValueClauses != 0)
        InsertStatement("end", 0);
    InsertStatement("end", 0);
}

// Lua name of a loop variable; a name that nothing declares is declared by
// the loop, and its key is given back for removal after the loop.
std::string CCompiler::ResolveLoopVariable(void* pLoopNode, const std::string& strName, std::string& strDeclaredKey)
{
    // The routine-scoped key is tried first, then the global key. Only when neither exists is the
    // name declared under the current scope; otherwise strDeclaredKey is left as the caller passed
    // it.
    std::string strUpper = UpperCase(strName);
    std::string strLocal = GetLocalID(strUpper);
    if (GetSymbolType(strLocal) != ST_NONE)
        return GenerateStdName(strLocal);
    if (GetSymbolType(strUpper) != ST_NONE)
        return GenerateStdName(strUpper);
    strDeclaredKey = InsertSymbolList(pLoopNode, strUpper, m_strScopePrefix, ST_VARIABLE, 0);
    return GenerateStdName(strDeclaredKey);
}

// The count-only form runs a hidden control variable from 1 to the expression, with the body from
// child 1. The To form reads the variable, start, end and an optional Step, so the body starts at
// 4 with a Step and at 3 without. Any other node type emits nothing.
void CCompiler::GenerateForStatement(void* pNode)
{
    if (pNode == nullptr)
        return;
    std::string strControl = TEMP_VAR_NAME;
    std::string strStart, strEnd, strStep, strScriptVar, strKey;
    uint32_t nFirstBody = 0;

    if (Type(pNode) == STATEMENT_FOR)
    {
        strStart = "1";
        strEnd = GenerateExpressionBlock(Child(pNode, 0));
        nFirstBody = 1;
    }
    else if (Type(pNode) == STATEMENT_TO)
    {
        std::string strDeclared;
        std::string strLua = ResolveLoopVariable(pNode, GetTreeNodeString(Child(pNode, 0)), strDeclared);
        if (strDeclared.empty())
        {
            // A variable that is already declared cannot be Lua's loop-local control variable. The
            // hidden control is copied into it at the top of each pass, so For i = 1 To 10 Step 2
            // gives for T=1,10,2 do idXX=T;.
            strScriptVar = strLua;
        }
        else
        {
            strControl = strLua;
            strKey = strDeclared;
        }
        strStart = GenerateExpressionBlock(Child(pNode, 1));
        strEnd = GenerateExpressionBlock(Child(pNode, 2));
        void* pStep = Child(pNode, 3);
        if (pStep != nullptr && Type(pStep) == STATEMENT_STEP)
        {
            strStep = GenerateExpressionBlock(Child(pStep, 0));
            nFirstBody = 4;
        }
        else
        {
            nFirstBody = 3;
        }
    }
    else
    {
        return;
    }

    std::string strHeader = " for " + strControl + "=" + strStart + "," + strEnd;
    if (!strStep.empty())
        strHeader += "," + strStep;
    strHeader += " do ";
    if (!strScriptVar.empty())
        strHeader += strScriptVar + "=" + strControl + "; ";
    InsertStatement(strHeader, Line(pNode));

    std::string strLabel = GenerateSubCodeBlock(pNode, STATEMENT_FOR, nFirstBody, 0);
    InsertStatement("end", 0);
    if (!strLabel.empty())
        InsertStatement(strLabel, 0);
    // A variable the loop declared itself is removed after the loop, so the name is known only
    // inside it.
    if (!strKey.empty())
        m_mapSymbol.erase(strKey);
}

void CCompiler::GenerateForInStatement(void* pNode)
{
    if (pNode == nullptr)
        return;
    void* pVars = Child(pNode, 0);
    std::string strKeyName = TEMP_VAR_NAME;
    std::string strValueName;
    if (Type(pVars) == AUX_SYMBOL_COMMA)
    {
        strKeyName = GetTreeNodeString(Child(pVars, 0));
        strValueName = GetTreeNodeString(Child(pVars, 1));
    }
    else
    {
        strValueName = GetTreeNodeString(pVars);
    }

    std::list<std::string> listDeclared;
    auto luaName = [&](const std::string& strName) {
        // The hidden key name is used as it is and is never declared.
        if (strName == TEMP_VAR_NAME)
            return strName;
        std::string strDeclared;
        std::string strLua = ResolveLoopVariable(pNode, strName, strDeclared);
        if (!strDeclared.empty())
            listDeclared.push_back(strDeclared);
        return strLua;
    };
    std::string strKey = luaName(strKeyName);
    std::string strValue = luaName(strValueName);
    std::string strTable = GenerateExpressionBlock(Child(pNode, 1));

    InsertStatement(" for " + strKey + "," + strValue + " in pairs(" + strTable + ") do", Line(pNode));
    std::string strLabel = GenerateSubCodeBlock(pNode, STATEMENT_FOR, 2, 0);
    InsertStatement("end", 0);
    if (!strLabel.empty())
        InsertStatement(strLabel, 0);
    for (const std::string& key : listDeclared)
        m_mapSymbol.erase(key);
}

// An item is an array when its first child is a parenthesis node. Its child count gives the number
// of dimensions, at least 1, so Dim a() counts one dimension.
int CCompiler::IsArray(void* pItem, uint32_t& nDims)
{
    void* pBounds = Child(pItem, 0);
    if (pBounds == nullptr || Type(pBounds) != AUX_SYMBOL_LPARENTHESIS)
        return 0;
    nDims = ChildCount(pBounds);
    if (nDims == 0)
        nDims = 1;
    return 1;
}

void CCompiler::GenerateGlobalDimStatement(void*, std::string& strName)
{
    strName = GenerateStdName(strName);
}

// Assignments written in a Dim are generated as ordinary assignments. Inside a routine each name
// is hoisted as a local after the header. An array gets nested numeric loops, one for each bound,
// and each bound b fills indices 1 to b+1. For example, Dim a(2,3) gives a={}, then for T0=1,(2+1)
// a[T0]={}, then for T1=1,(3+1) a[T0][T1]=null, and two ends. A missing bound adds no loop, so Dim
// a() gives only a={}.
void CCompiler::GenerateDimStatement(void* pNode)
{
    if (pNode == nullptr)
        return;
    for (uint32_t i = 0; i < ChildCount(pNode); ++i)
    {
        void* pItem = Child(pNode, i);
        if (Type(pItem) == OPERATOR_EQU)
        {
            GenereateAssignmentStatement(pItem);
            continue;
        }
        std::string strName = UpperCase(GetTreeNodeString(pItem));
        if (!m_strScopePrefix.empty())
        {
            strName = GenerateStdName(GetLocalID(strName));
            // The local lives for the whole routine, also when declared in a block.
            if (m_setHoistedLocals.insert(strName).second)
            {
                SStatement st;
                st.m_nLineNum = 0;
                st.m_nInsideRoutine = 1;
                st.m_strText = "local " + strName;
                // The iterator moves to the new line, so the next hoisted local follows it.
                m_itRoutineHeader = m_listStatement.insert(std::next(m_itRoutineHeader), st);
            }
        }
        else
        {
            GenerateGlobalDimStatement(pItem, strName);
        }

        uint32_t nDims = 0;
        if (!IsArray(pItem, nDims))
            continue;
        void* pBounds = Child(pItem, 0);
        std::string strTarget = strName;
        std::string strText = strName + "={};";
        uint32_t nLoops = 0;
        for (uint32_t d = 0; d < nDims; ++d)
        {
            void* pBound = Child(pBounds, d);
            if (pBound == nullptr)
                continue;
            std::string strTemp = TEMP_VAR_NAME + std::to_string(d);
            strText += "local " + strTemp + ";for " + strTemp + "=1,(" + GenerateExpressionBlock(pBound) + "+1) do " +
                       strTarget + "[" + strTemp + "]=" + (d + 1 >= nDims ? "null" : "{}") + ";";
            strTarget += "[" + strTemp + "]";
            ++nLoops;
        }
        for (uint32_t n = 0; n < nLoops; ++n)
            strText += " end ";
        InsertStatement(strText, Line(pBounds));
    }
}

void CCompiler::GenereateAssignmentStatement(void* pNode)
{
    if (pNode == nullptr || Type(pNode) != OPERATOR_EQU)
        return;
    void* pTarget = Child(pNode, 0);
    if (pTarget == nullptr)
        return;
    // The second argument marks the reference as an assignment target. The value comes from child
    // 1.
    std::string strText = GenerateReferenceBlock(pTarget, 1);
    strText += "=" + GenerateExpressionBlock(Child(pNode, 1));
    InsertStatement(strText, Line(pNode));
}

std::string CCompiler::GenerateTableDefinition(void* pNode)
{
    std::string strText = "{";
    for (uint32_t i = 0; i < ChildCount(pNode); ++i)
    {
        void* pItem = Child(pNode, i);
        if (i > 0)
            strText += ",";
        // Keyed items become [key]=value entries; items without a key become positional entries.
        if (Type(pItem) == AUX_TOKEN_TABLE_ITEM && ChildCount(pItem) >= 2)
            strText += "[" + GenerateExpressionBlock(Child(pItem, 0)) + "]=" + GenerateExpressionBlock(Child(pItem, 1));
        else if (Type(pItem) == AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY && ChildCount(pItem) >= 1)
            strText += GenerateExpressionBlock(Child(pItem, 0));
        // Anything else only stands where a syntax error was reported.
    }
    strText += "}";
    return strText;
}

} // namespace VelmarLua
