// Translation of expressions, name references, calls and built-in commands.

#include <vector>

#include "Compiler.h"
#include "CompilerTreeNode.h"
#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

using namespace TreeNode;

namespace {

// True only for the operator types LT, GT, LET and GET, the ones GenerateOperatorExpression splits
// when the left operand has the same type.
bool IsChainedComparison(uint32_t nType)
{
    return nType == OPERATOR_LT || nType == OPERATOR_GT || nType == OPERATOR_LET || nType == OPERATOR_GET;
}

// A doubled quote inside a literal becomes a backslash and a quote.
std::string TranslateStringLiteral(std::string strText)
{
    size_t nLen = strText.size();
    // The loop starts at 1 to skip the opening quote and stops with i + 1 at the character before
    // the closing quote, so the closing quote is never paired; the nLen >= 2 guard keeps nLen - 2
    // from wrapping. Example: "a""b" (six characters) has its pair at 2 and 3, index 2 becomes a
    // backslash and i skips index 3, giving "a\"b".
    for (size_t i = 1; nLen >= 2 && i < nLen - 2; ++i)
    {
        if (strText[i] == '"' && strText[i + 1] == '"')
        {
            strText[i] = '\\';
            ++i;
        }
    }
    return strText;
}

// Only digits and upper-case A to F count; any other character, lower-case letters included, gives
// -1 and ends a marker's digit run in ExpandBuildInTemplate.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// The Lua text of an operator node's operator.
std::string CCompiler::OperatorText(void* pNode, uint32_t nType)
{
    // Operators whose Lua spelling differs are mapped here, the word ones padded with spaces so
    // they do not run into their operands; every other operator keeps the node's own text with no
    // spaces added.
    switch (nType)
    {
    case OPERATOR_OR:
        return " or ";
    case OPERATOR_AND:
        return " and ";
    case OPERATOR_NOT:
        return "not ";
    case OPERATOR_MOD:
        return " % ";
    case AUX_SYMBOL_AND:
        return " .. ";
    case OPERATOR_EQU:
        return "==";
    case OPERATOR_NE:
        return "~=";
    default:
        return GetTreeNodeString(pNode);
    }
}

// A unary or binary operator node; comparisons chained on their left
// operand become a conjunction of single comparisons.
std::string CCompiler::GenerateOperatorExpression(void* pNode, uint32_t nType, uint32_t nCount)
{
    std::string strOp = OperatorText(pNode, nType);
    std::string strText;

    // One child gives the unary form and two the binary form; any other count leaves the text
    // empty, which GenerateExpressionBlock then reports.
    if (nCount == 1)
    {
        // A unary plus is its operand.
        if (nType == OPERATOR_ADD)
            strText = "(" + GenerateExpressionBlock(Child(pNode, 0)) + ")";
        else
            strText = "(" + strOp + GenerateExpressionBlock(Child(pNode, 0)) + ")";
    }
    else if (nCount == 2)
    {
        void* pLeft = Child(pNode, 0);
        // Only the node and its left child are split: a < b < c becomes ((a<b) and (b<c)), while a
        // < b < c < d becomes (((a<b)<c) and (c<d)) because the deeper left operand is generated
        // as an ordinary comparison. The middle operand's text appears twice, so it is evaluated
        // twice at run time.
        if (IsChainedComparison(nType) && Type(pLeft) == nType && ChildCount(pLeft) == 2)
        {
            std::string strMiddle = GenerateExpressionBlock(Child(pLeft, 1));
            std::string strLeft = GenerateExpressionBlock(Child(pLeft, 0));
            std::string strRight = GenerateExpressionBlock(Child(pNode, 1));
            strText = "((" + strLeft + strOp + strMiddle + ") and (" + strMiddle + strOp + strRight + "))";
        }
        else
        {
            std::string strLeft = GenerateExpressionBlock(pLeft);
            std::string strRight = GenerateExpressionBlock(Child(pNode, 1));
            strText = "(" + strLeft + strOp + strRight + ")";
        }
    }
    return strText;
}

// Returns the Lua text of one expression node, recursing through its children; an empty string
// means failure, and an empty result reaching the end is reported against the node's line.
std::string CCompiler::GenerateExpressionBlock(void* pNode)
{
    if (pNode == nullptr)
        return std::string();

    uint32_t nType = Type(pNode);
    uint32_t nCount = ChildCount(pNode);
    std::string strText;

    // SDepth raises m_nExpressionDepth on entry and its destructor lowers it on every return, the
    // early ones included, so the counter tracks the current recursion.
    struct SDepth
    {
        uint32_t& m_n;
        explicit SDepth(uint32_t& n)
            : m_n(n)
        {
            ++m_n;
        }
        ~SDepth() { --m_n; }
    } depth(m_nExpressionDepth);
    if (m_nExpressionDepth == 1)
        m_bDepthReported = false;
    // Past m_nMaxExpressionDepth the node yields empty text without generating its children, which
    // ends the recursion; returning here also skips the empty-text check at the end.
    if (m_nExpressionDepth > m_nMaxExpressionDepth)
    {
        // One report for the whole expression.
        if (!m_bDepthReported)
            ReportCompileError(Line(pNode), CE_CANNOT_EVALUATE, nType, 1650);
        m_bDepthReported = true;
        return std::string();
    }

    switch (nType)
    {
    case 0:
        break;
    case CONST_NULL:
        strText = "null";
        break;
    case CONST_TRUE:
        strText = "true";
        break;
    case CONST_FALSE:
        strText = "false";
        break;
    case OPERATOR_INTDIV:
        // The two operands a and b become math.floor(LuaAuxLib.VBS_Round(a) /
        // LuaAuxLib.VBS_Round(b)), rounding each before the division.
        if (nCount == 2)
        {
            strText = "math.floor(LuaAuxLib.VBS_Round(" + GenerateExpressionBlock(Child(pNode, 0)) +
                      ") / LuaAuxLib.VBS_Round(" + GenerateExpressionBlock(Child(pNode, 1)) + "))";
        }
        else
        {
            // Any other child count leaves the text empty, so the check at the end reports the
            // node a second time.
            ReportCompileError(Line(pNode), CE_UNKNOWN, OPERATOR_INTDIV, 1538);
        }
        break;
    case OPERATOR_ADD:
    case OPERATOR_SUB:
    case OPERATOR_MUL:
    case OPERATOR_DIV:
    case OPERATOR_EQU:
    case OPERATOR_MOD:
    case OPERATOR_EXP:
    case OPERATOR_OR:
    case OPERATOR_AND:
    case OPERATOR_NOT:
    case OPERATOR_LT:
    case OPERATOR_GT:
    case OPERATOR_NE:
    case OPERATOR_LET:
    case OPERATOR_GET:
    case AUX_SYMBOL_AND:
        strText = GenerateOperatorExpression(pNode, nType, nCount);
        break;
    case AUX_SYMBOL_LPARENTHESIS:
        strText = "(" + GenerateExpressionBlock(Child(pNode, 0)) + ")";
        break;
    case AUX_SYMBOL_LBRACE:
        strText = GenerateTableDefinition(pNode);
        break;
    case ID:
        strText = GenerateReferenceBlock(pNode, 0);
        break;
    case STRING:
        strText = TranslateStringLiteral(GetTreeNodeString(pNode));
        break;
    // The token's first two characters, whatever they are, become 0x and the digits after them are
    // kept.
    case HEX_INT:
        strText = GetTreeNodeString(pNode);
        if (strText.size() >= 2)
        {
            strText[0] = '0';
            strText[1] = 'x';
        }
        break;
    default:
        strText = GetTreeNodeString(pNode);
        break;
    }

    // Only a branch that produced nothing is reported here; an operator whose operand failed still
    // has its parentheses and is not.
    if (strText.empty())
        ReportCompileError(Line(pNode), CE_CANNOT_EVALUATE, nType, 1650);
    return strText;
}

void CCompiler::ReplaceFileSymbol(std::string& strText)
{
    size_t nPos = strText.find("__FILE__");
    if (nPos != std::string::npos)
        strText.replace(nPos, 8, CURRENT_ERROR_MESSAGE_OWNER_NAME);
}

std::string CCompiler::GetStdFunNameInLua(std::string strName)
{
    return GenerateStdName(strName);
}

// The member a name of a plug-in, command library or built-in namespace
// names (the node's first child): its Lua name and argument range, or for a
// built-in namespace its key and kind. False, with what the reference is
// to give, when the member is missing or unknown.
bool CCompiler::ResolveMemberReference(void* pNode, uint32_t nLine, std::string& strKey, SYMBOL_TYPE& eKind,
                                       std::string& strName, uint32_t& nRange, std::string& strResult)
{
    void* pMember = Child(pNode, 0);
    if (pMember == nullptr || Type(pMember) != ID)
    {
        // The error code follows the kind: 1811 for a plug-in, 1857 for a command library and 1872
        // otherwise, which here is a built-in namespace.
        uint64_t nCode = eKind == ST_PLUGIN ? 1811 : (eKind == ST_CMD_LIB ? 1857 : 1872);
        ReportCompileError(nLine, CE_NEED_FUNCTION_NAME, GetTreeNodeString(pNode), nCode);
        strResult = strKey;
        return false;
    }
    if (eKind == ST_PLUGIN)
    {
        if (!ResolvePluginCommand(strKey, pMember, nLine, strName, nRange))
        {
            strResult = strName;
            return false;
        }
    }
    else if (eKind == ST_CMD_LIB)
    {
        if (!ResolveCmdLibFunction(strKey, pMember, nLine, strName, nRange))
        {
            strResult = strName;
            return false;
        }
    }
    else
    {
        // A namespace member is looked up as its own symbol: key NS and member foo give NS.FOO,
        // and an unknown member yields ST_NONE, which the caller reports as undefined.
        strKey += "." + UpperCase(GetTreeNodeString(pMember));
        eKind = GetSymbolType(strKey);
    }
    return true;
}

// A reference with an argument list (pArgs, null for a Call statement's
// callee without one): an indexed variable, a built-in function or a call.
std::string CCompiler::GenerateCallReference(SYMBOL_TYPE eKind, const std::string& strKey, const std::string& strName,
                                             uint32_t nRange, void* pArgs, bool bEmptyCall, uint32_t nLine)
{
    uint32_t nCount = ChildCount(pArgs);
    switch (eKind)
    {
    case ST_VARIABLE:
    case ST_PARAMETER:
    case ST_ARRAY:
    {
        // An array needs exactly nRange indexes; a variable or parameter takes any number.
        if (eKind == ST_ARRAY && nCount != nRange)
        {
            ReportCompileError(nLine, CE_PARAM_COUNT_MISMATCH, AUX_SYMBOL_LPARENTHESIS, 1917);
            return strKey;
        }
        std::string strText = strName;
        // Each argument becomes a Lua index shifted by one, so a(2, i) gives a[(2)+1][(i)+1].
        for (uint32_t i = 0; i < nCount; ++i)
            strText += "[(" + GenerateExpressionBlock(Child(pArgs, i)) + ")+1]";
        if (bEmptyCall)
            strText += "()";
        return strText;
    }
    case ST_BUILDIN_FUNCTION:
    {
        // nRange holds the required count in its low 16 bits and the optional count in its high 16
        // bits: 0x00020001 means one required and two optional, so one to three arguments pass.
        uint32_t nRequired = nRange & 0xFFFF;
        uint32_t nOptional = nRange >> 16;
        if (nCount < nRequired || nCount > nRequired + nOptional)
        {
            ReportCompileError(nLine, CE_PARAM_COUNT_MISMATCH, AUX_SYMBOL_LPARENTHESIS, 1935);
            return strKey;
        }
        std::string strText = ExpandBuildInTemplate(GetBuildInFun(strKey), pArgs, nLine);
        return strText.empty() ? strKey : strText;
    }
    default:
    {
        // Any other kind, such as a function, plug-in command or command-library function, uses
        // the same packed range and is emitted as name(arg1,arg2).
        uint32_t nRequired = nRange & 0xFFFF;
        uint32_t nOptional = nRange >> 16;
        if (nCount < nRequired || nCount > nRequired + nOptional)
        {
            ReportCompileError(nLine, CE_PARAM_COUNT_MISMATCH, AUX_SYMBOL_LPARENTHESIS, 2013);
            return strKey;
        }
        std::string strText = strName + "(";
        for (uint32_t i = 0; i < nCount; ++i)
        {
            if (i > 0)
                strText += ",";
            strText += GenerateExpressionBlock(Child(pArgs, i));
        }
        strText += ")";
        return strText;
    }
    }
}

// A reference with indexes in brackets.
std::string CCompiler::GenerateIndexedReference(const std::string& strName, void* pCurrent)
{
    std::string strText = strName;
    // Only bracket children are emitted, each index used as written with no shift by one, unlike
    // the parenthesised form.
    for (uint32_t i = 0; i < ChildCount(pCurrent); ++i)
    {
        void* pIndex = Child(pCurrent, i);
        if (Type(pIndex) == AUX_SYMBOL_LBRACKET)
            strText += "[" + GenerateExpressionBlock(Child(pIndex, 0)) + "]";
    }
    return strText;
}

std::string CCompiler::GenerateReferenceBlock(void* pNode, int asAssignTarget, bool bAsCall)
{
    if (pNode == nullptr)
        return std::string();

    uint32_t nLine = Line(pNode);
    std::string strKey = UpperCase(GetTreeNodeString(pNode));

    // When the upper-cased name followed by ':' equals m_strScopePrefix (name FOO, prefix FOO:),
    // the target becomes RETURN_VALUE_VAR_NAME.
    if (asAssignTarget == 1 && !m_strScopePrefix.empty() && strKey + ":" == m_strScopePrefix)
        return RETURN_VALUE_VAR_NAME;

    // The local form is tried first: a local variable, parameter or array replaces the key, a
    // local of another kind keeps its kind with the global key, and no local falls back to the
    // global symbol.
    std::string strLocal = GetLocalID(strKey);
    SYMBOL_TYPE eKind = GetSymbolType(strLocal);
    if (eKind == ST_VARIABLE || eKind == ST_PARAMETER || eKind == ST_ARRAY)
        strKey = strLocal;
    else if (eKind == ST_NONE)
        eKind = GetSymbolType(strKey);

    void* pCurrent = pNode;
    bool bNeedArgs = false;
    uint32_t nRange = 0;
    std::string strName;

    // For a plug-in, command library or namespace the member is resolved, the member node becomes
    // the one whose children hold the arguments, and parentheses become required.
    if (eKind == ST_PLUGIN || eKind == ST_CMD_LIB || eKind == ST_BUILDIN_NAMESPACE)
    {
        std::string strResult;
        if (!ResolveMemberReference(pNode, nLine, strKey, eKind, strName, nRange, strResult))
            return strResult;
        pCurrent = Child(pNode, 0);
        bNeedArgs = true;
    }

    if (eKind == ST_NONE)
    {
        ReportCompileError(nLine, CE_UNDEFINED_NAME, GetTreeNodeString(pCurrent), 1889);
        return strKey;
    }

    // Plug-ins and command libraries already have name and range from their resolver; every other
    // kind takes its range from m_mapSymbol.
    if (eKind != ST_PLUGIN && eKind != ST_CMD_LIB)
    {
        nRange = m_mapSymbol[strKey].second;
        strName = eKind == ST_FUNCTION ? GetStdFunNameInLua(strKey) : GenerateStdName(strKey);
    }

    void* pFirst = Child(pCurrent, 0);
    uint32_t nFirstType = Type(pFirst);
    // A Call statement calls its callee also when it has no argument list.
    bool bEmptyCall = bAsCall && pFirst == nullptr;

    if (nFirstType == AUX_SYMBOL_LPARENTHESIS || bEmptyCall)
        return GenerateCallReference(eKind, strKey, strName, nRange, bEmptyCall ? nullptr : pFirst, bEmptyCall, nLine);

    if (nFirstType == AUX_SYMBOL_LBRACKET)
        return GenerateIndexedReference(strName, pCurrent);

    // A plug-in, library or namespace member without parentheses is reported, yet its name is
    // still returned.
    if (bNeedArgs)
        ReportCompileError(nLine, CE_NEED_PARENTHESES, GetTreeNodeString(pCurrent), 2045);
    return strName;
}

// Fills a built-in command's template. Markers, "__LINE__" and "__FILE__"
// are replaced in the template's own text only, never inside an argument.
std::string CCompiler::ExpandBuildInTemplate(const SBuildInFun* pRow, void* pArgList, uint32_t nLine)
{
    // A null template counts as empty: reported and returned as empty text, so
    // GenerateCallReference falls back to the key.
    std::string strTemplate = pRow->m_pTranslateTemplate ? pRow->m_pTranslateTemplate : "";
    if (strTemplate.empty())
    {
        ReportCompileError(Line(pArgList), CE_UNKNOWN, AUX_SYMBOL_LPARENTHESIS, 1943);
        return std::string();
    }

    // Arguments past the declared total are neither generated nor checked; each kept one is
    // type-checked by its position.
    uint32_t nParams = pRow->m_nParamNum + pRow->m_nOptionalParamNum;
    uint32_t nCount = ChildCount(pArgList);
    std::vector<std::string> vecArgs;
    for (uint32_t i = 0; i < nCount && i < nParams; ++i)
    {
        void* pArg = Child(pArgList, i);
        vecArgs.push_back(GenerateExpressionBlock(pArg));
        CheckParamType(nLine, Type(pArg), i, pRow->m_pParamType);
    }

    size_t nPos = strTemplate.find("__LINE__");
    if (nPos != std::string::npos)
        strTemplate.replace(nPos, 8, std::to_string(nLine));
    ReplaceFileSymbol(strTemplate);

    std::string strText;
    for (size_t i = 0; i < strTemplate.size();)
    {
        if (strTemplate[i] != '%')
        {
            strText.push_back(strTemplate[i++]);
            continue;
        }
        if (i + 1 < strTemplate.size() && strTemplate[i + 1] == '*')
        {
            for (size_t a = 0; a < vecArgs.size(); ++a)
            {
                if (a > 0)
                    strText += ",";
                strText += vecArgs[a];
            }
            i += 2;
            continue;
        }
        // The longest run of hex digits that names a parameter.
        size_t nDigits = 0;
        while (i + 1 + nDigits < strTemplate.size() && HexDigit(strTemplate[i + 1 + nDigits]) >= 0 && nDigits < 8)
            ++nDigits;
        bool bMarker = false;
        // The longest prefix whose value is a parameter number from 1 to nParams wins: with
        // nParams 2, "%12" reads hex 12 (18), too large, so "%1" takes the first argument and the
        // 2 is copied as text.
        for (size_t n = nDigits; n > 0 && !bMarker; --n)
        {
            uint64_t nValue = 0;
            for (size_t k = 0; k < n; ++k)
                nValue = nValue * 16 + static_cast<uint64_t>(HexDigit(strTemplate[i + 1 + k]));
            if (nValue >= 1 && nValue <= nParams)
            {
                strText += nValue - 1 < vecArgs.size() ? vecArgs[nValue - 1] : std::string("null");
                i += 1 + n;
                bMarker = true;
            }
        }
        if (!bMarker)
            strText.push_back(strTemplate[i++]);
    }
    return strText;
}

} // namespace VelmarLua
