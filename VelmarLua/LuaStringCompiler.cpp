#include "LuaStringCompiler.h"

namespace LuaString {
namespace Compiler {

const char* const RecognizerType[6] = {
    "词法错误：",
    "语法错误：",
    "语法错误：",
    "错误：",
    "警告：",
    "",
};

const char* const SemanticError[] = {
    "第%d行：未知错误。错误码=%d:%d",
    "第%d行：不支持的语句。错误码=%d:%d",
    "第%d行：名称%s有重复。错误码=%d",
    "第%d行：名称%s没有定义。错误码=%d",
    "第%d行：参数个数不匹配。错误码=%d:%d",
    "第%d行：错误的定义范围。错误码=%d:%d",
    "第%d行：无法计算取值。错误码=%d:%d",
    "第%d行：没有找到文件%s。错误码=%d",
    "第%d行：函数%s后面需要括号。错误码=%d",
    "第%d行：名称%s后面需要有函数名。错误码=%d",
    "第%d行：插件调用出错。错误码=%d:%d",
    "第%d行：没有找到插件函数%s。错误码=%d",
    "第%d行：外部错误：%s。错误码=%d",
    "第%d行：调用命令库出错。错误码=%d:%d",
    "第%d行：没有找到命令库函数%s。错误码=%d",
    "第%d行：引用命令库%s失败。错误码=%d",
    "第%d行：加载命令库文件%s失败。错误码=%d",
    "第%d行：加载DLL插件文件%s失败。错误码=%d",
    // A command library that imports itself, directly or through others.
    "第%d行：命令库循环引用。错误码=%d:%d",
    // A script whose compile would take more memory than its bound.
    "第%d行：脚本太大，编译所需内存超过上限%dMB。错误码=%d",
    // A script text longer than the compiler takes.
    "第%d行：脚本文本太大，超过上限%dMB。错误码=%d",
    // A script the Lua loader refuses as a whole, with the loader's reason.
    "第%d行：脚本太大或太复杂，无法编译：%s。错误码=%d",
};
const size_t SemanticErrorCount = sizeof(SemanticError) / sizeof(SemanticError[0]);

const char* const SyntaxError[10] = {
    "第%d行，第%d个字符：（错误码%d）无法正确识别。",
    "第%d行，第%d个字符：（错误码%d）不正确的符号。",
    "第%d行，第%d个字符：（错误码%d）没有找到合法的符号%s。",
    "第%d行，第%d个字符：（错误码%d）字符不匹配。",
    "第%d行，第%d个字符：（错误码%d）缺少符号%s。",
    "第%d行，第%d个字符：（错误码%d）未知语法。",
    "第%d行，第%d个字符：（错误码%d）未知语法。",
    "第%d行，第%d个字符：（错误码%d）未知语法。",
    "第%d行，第%d个字符：（错误码%d）不是预期的符号%s。",
    "第%d行，第%d个字符：（错误码%d）缺少符号%s。",
};

const SKeyWordDescription KeyWordsDescriptionMap[62] = {
    {"STATEMENT_ENDSCRIPT", "EndScript"},
    {"STATEMENT_FOR", "For"},
    {"CONST_FALSE", "False"},
    {"STATEMENT_RANDOMIZE", "Randomize"},
    {"EXPONENT", " 指数后缀"},
    {"HEX_DIGIT", " 十六进制数字"},
    {"DIGIT", " 数字"},
    {"COMMENT", " 注释"},
    {"STATEMENT_END_FUNCTION", "End Function"},
    {"AUX_SYMBOL_AND", " '&'"},
    {"HEX_INT", " 十六进制数字"},
    {"STATEMENT_CALL", "Call"},
    {"CONST_TRUE", "True"},
    {"CLAUSE_CASE_ELSE", "Case Else"},
    {"LETTER", " 字母"},
    {"STATEMENT_EXIT", "Exit"},
    {"STATEMENT_COMMENT", " 注释"},
    {"CHINESE_CHARACTER", " 中文字符"},
    {"IGNORED_KEYWORD", " "},
    {"OCT_INT", " 八进制数字"},
    {"STATEMENT_ELSEIF", "ElesIf"},
    {"STATEMENT_END_SUB", "End Sub"},
    {"DATE", " 日期"},
    {"STATEMENT_WEND", "Wend"},
    {"STATEMENT_LOOP", "Loop"},
    {"STATEMENT_ELSE", "Else"},
    {"STATEMENT_SUB", "Sub"},
    {"AUX_TOKEN_SENTENCE_SEPARATOR", " 语句分隔"},
    {"AUX_TOKEN_ARGUMENT_LIST", " 参数列表"},
    {"STATEMENT_UNTIL", "Until"},
    {"FLOAT", " 浮点数字"},
    {"STATEMENT_DIM", "Dim"},
    {"STATEMENT_FUNCTION", "Function"},
    {"STATEMENT_THEN", "Then"},
    {"DEC_INT", " 数字"},
    {"AUX_TOKEN_COMMON_SENTENCE_SUFFIX", ""},
    {"STATEMENT_IF", "If"},
    {"CONST_NULL", "Null"},
    {"AUX_TOKEN_ERROR_PARSING", ""},
    {"STATEMENT_SIMPLE_CALL", " "},
    {"STRING", " 字符串"},
    {"AUX_SYMBOL_COLON", " 冒号 ':'"},
    {"STATEMENT_END", " 语句结束"},
    {"STATEMENT_DO", "Do"},
    {"AUX_SYMBOL_COMMA", " 逗号 ','"},
    {"STATEMENT_IN", "In"},
    {"ID", " 变量或标号"},
    {"AUX_TOKEN_CASE_CONDITIONS_LIST", "Case"},
    {"STATEMENT_WHILE", "While"},
    {"STATEMENT_NEXT", "Next"},
    {"AUX_SYMBOL_RPARENTHESIS", " 右括号 ')'"},
    {"STATEMENT_DO_CONDITION", "Do 运行条件"},
    {"AUX_SYMBOL_DOT", " 点号 '.'"},
    {"STATEMENT_TO", "To"},
    {"STATEMENT_LOOP_CONDITION", "Loop 运行条件"},
    {"STATEMENT_CASE", "Case"},
    {"STATEMENT_END_SELECT", "End Select"},
    {"AUX_SYMBOL_LPARENTHESIS", " 左括号 '('"},
    {"CLAUSE_END", "End"},
    {"STATEMENT_SELECT", "Select"},
    {"STATEMENT_EACH", "Each"},
    {"STATEMENT_STEP", "Step"},
};

const char* const VariantTypeNames[7] = {
    "任意类型",
    "浮点数型",
    "整数型",
    "字符串型",
    "变量",
    "Bool型",
    "键值表型",
};

const char* const WarnMessage = "第%d行：第%d个参数类型不匹配。参数类型应为%s，现为%s";

} // namespace Compiler
} // namespace LuaString
