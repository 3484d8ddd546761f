/*
 * Compiles one script text with a new CCompiler and gathers what the compile produced into an
 * SCompileListing. That includes the result code, the errors and warnings (as message text and as
 * full records), the generated Lua text cut into lines, and, on success, the compiled code. Each
 * Lua line is tagged with the entry at the same index in the compiler's line table. FormatListing
 * then writes such a listing out as tab-separated text.
 */
#include "CompileListing.h"

#include "Macro.h"

namespace VelmarLua {

SCompileListing CompileScriptText(const std::string& strScript, bool bDebug, uint64_t nCodeKey)
{
    SCompileListing listing;
    auto pText = std::make_shared<CMacroText>();
    pText->m_strScript = strScript;

    CCompiler compiler;
    if (bDebug)
        compiler.SetDebugMode(1);
    compiler.SetMacroText(pText);
    // The error and warning lists, the Lua text and the code are only read after Compile has
    // returned.
    listing.m_nResult = compiler.Compile(nCodeKey);

    for (const auto& error : compiler.GetListCompileError())
    {
        listing.m_vecErrors.push_back(error.m_strErrorMessage);
        listing.m_vecErrorRecords.push_back(error);
    }
    for (const auto& warning : compiler.GetListCompileWarning())
    {
        listing.m_vecWarnings.push_back(warning.m_strErrorMessage);
        listing.m_vecWarningRecords.push_back(warning);
    }

    // The Lua text is built for every other result, including failed ones, so a failed compile can
    // still list generated lines.
    if (listing.m_nResult != CCompiler::CR_ERROR_FILE_FAILED && listing.m_nResult != CCompiler::CR_NO_SYNTAX_TREE)
    {
        std::string strText;
        std::vector<uint32_t> vecLines;
        compiler.BuildLuaText(strText, vecLines);
        size_t nStart = 0;
        size_t nIndex = 0;
        // A final newline gives no empty last line: "a\nb\n" yields "a" and "b", while "a\n\nb"
        // yields "a", "", "b". Lines beyond the line table are tagged 0.
        while (nStart < strText.size())
        {
            size_t nEnd = strText.find('\n', nStart);
            if (nEnd == std::string::npos)
                nEnd = strText.size();
            uint32_t nTag = nIndex < vecLines.size() ? vecLines[nIndex] : 0;
            listing.m_vecLuaLines.emplace_back(nTag, strText.substr(nStart, nEnd - nStart));
            nStart = nEnd + 1;
            ++nIndex;
        }
    }
    if (listing.m_nResult == CCompiler::CR_SUCCESS)
        listing.m_pCode = compiler.GetMacroCode();
    return listing;
}

std::string FormatListing(const SCompileListing& listing)
{
    std::string strOut = "result " + std::to_string(listing.m_nResult) + "\n";
    for (const auto& error : listing.m_vecErrors)
        strOut += "error\t" + error + "\n";
    for (const auto& warning : listing.m_vecWarnings)
        strOut += "warning\t" + warning + "\n";
    // m_pCode is set only on CR_SUCCESS, so library lines appear only for successful compiles.
    if (listing.m_pCode)
    {
        for (const auto& lib : listing.m_pCode->cmd_lib_compiled_info())
            strOut += "library\t" + lib.cmd_lib_name() + "\n";
    }
    for (const auto& line : listing.m_vecLuaLines)
        strOut += std::to_string(line.first) + "\t" + line.second + "\n";
    return strOut;
}

} // namespace VelmarLua
