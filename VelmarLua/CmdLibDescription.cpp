// The library description file: a JSON text beside the library with a
// description for the library and a description and translate template for
// each routine; members that are missing are added to the file.

#include <cstring>
#include <exception>
#include <fstream>

#include <json/json.h>

#include "CmdLibCompiler.h"
#include "FileHelper.h"
#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

const char* const CMD_DESC_PROPERTY_NAME = "Description";
const char* const CMD_TRAN_TEMP_PROPERTY_NAME = "TranslateTemplate";

namespace {

// A member's text: a string as it is, a boolean as "true" or "false",
// anything else as the empty text. Never throws.
std::string MemberText(const Json::Value& container, const char* pMember)
{
    if (!container.isObject())
        return std::string();
    const Json::Value* pValue = container.find(pMember, pMember + strlen(pMember));
    if (pValue == nullptr)
        return std::string();
    if (pValue->isString())
        return pValue->asString();
    if (pValue->isBool())
        return pValue->asBool() ? "true" : "false";
    return std::string();
}

// Adds the member with a null value where the container can take it: an
// object, or null, which becomes an object. A value of another shape stays.
Json::Value* EnsureMember(Json::Value& container, const std::string& strMember)
{
    if (!container.isNull() && !container.isObject())
        return nullptr;
    return &container[strMember];
}

} // namespace

std::string CCmdLibCompiler::GenerateCmdLibInfoFilePath(const CCmdLibMgr::CCmdLib& lib)
{
    return VoveDer::CFileHelper::ReplaceExtName(lib.m_strPath, CMD_LIB_INFO_EXT_NAME);
}

void CCmdLibCompiler::FillFunctionListInfo(CCmdLibMgr::CCmdLib& lib)
{
    std::string strPath = GenerateCmdLibInfoFilePath(lib);

    Json::Value root;
    bool bParsed = true;
    {
        std::ifstream in(strPath, std::ios::binary);
        if (in)
        {
            // An empty file reads as no description.
            in.peek();
            if (!in.eof())
            {
                // The reader throws on a text nested too deeply.
                try
                {
                    Json::Reader reader;
                    bParsed = reader.parse(in, root, true);
                }
                catch (const std::exception&)
                {
                    bParsed = false;
                }
                if (!bParsed)
                    root = Json::Value();
            }
        }
    }
    const Json::Value before = root;

    lib.m_strDescription = MemberText(root, CMD_DESC_PROPERTY_NAME);
    EnsureMember(root, CMD_DESC_PROPERTY_NAME);

    for (const std::string& strRoutine : m_setDeclaredRoutines)
    {
        std::string strDescription;
        std::string strTemplate;
        if (Json::Value* pRoutine = EnsureMember(root, strRoutine))
        {
            strDescription = MemberText(*pRoutine, CMD_DESC_PROPERTY_NAME);
            strTemplate = MemberText(*pRoutine, CMD_TRAN_TEMP_PROPERTY_NAME);
            EnsureMember(*pRoutine, CMD_DESC_PROPERTY_NAME);
            EnsureMember(*pRoutine, CMD_TRAN_TEMP_PROPERTY_NAME);
        }

        std::string strKey = UpperCase(strRoutine);
        auto itSymbol = m_mapSymbol.find(strKey);
        uint32_t nParams = itSymbol != m_mapSymbol.end() ? itSymbol->second.second : 0;
        auto itStd = m_mapStdName.find(strKey);
        if (itStd != m_mapStdName.end())
            lib.AddFunInfo(strRoutine, nParams, itStd->second, strDescription, strTemplate);
    }

    // A text that does not parse is kept as the user wrote it.
    if (!bParsed || root == before)
        return;
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    if (!out)
        return;
    Json::StyledStreamWriter writer("\t");
    writer.write(out, root);
}

} // namespace VelmarLua
