// The compiled-code file of a CMacroCode: one serialised _MacroCode.
#include "Macro.h"

#include <fstream>
#include <vector>

namespace VelmarLua {

int CMacroCode::WriteFile(std::string strPath)
{
    if (!strPath.empty())
        set_file_path(strPath);

    _MacroCode record;
    record.mutable_macro_info()->CopyFrom(static_cast<const _MacroInfo&>(*this));
    record.mutable_compiled_code()->CopyFrom(static_cast<const _CompiledCode&>(*this));
    // A record missing a required field would not read back.
    if (!record.IsInitialized())
        return 0;

    std::ofstream out(file_path(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out)
        return 0;
    bool bOk = record.SerializeToOstream(&out);
    out.close();
    bOk = bOk && !out.fail();
    GetFileModifyTime(file_path(), m_tLastWriteTime);
    return bOk ? 1 : 0;
}

int CMacroCode::ReadFile(std::string strPath)
{
    std::vector<char> buf;
    if (!ReadWholeFile(strPath, buf))
        return 0;
    _MacroCode record;
    if (!record.ParsePartialFromArray(buf.data(), static_cast<int>(buf.size())) ||
        !record.IsInitialized())
        return 0;

    _MacroInfo::CopyFrom(record.macro_info());
    _CompiledCode::CopyFrom(record.compiled_code());
    // The path read from, not the one recorded: a copied file must not
    // steer later writes to its old place.
    set_file_path(strPath);
    GetFileModifyTime(file_path(), m_tLastWriteTime);
    return 1;
}

}  // namespace VelmarLua
