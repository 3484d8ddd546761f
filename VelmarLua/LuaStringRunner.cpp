#include "LuaStringRunner.h"

namespace LuaString {
namespace Runner {

const char* const RunScriptEnd = "脚本运行结束";
const char* const RuntimeError = "发生运行时错误！错误代码：%d，错误行号：%d，错误信息：%s";
const char* const ThreadRuntimeError = "线程发生了运行时错误，线程已中止";

} // namespace Runner
} // namespace LuaString
