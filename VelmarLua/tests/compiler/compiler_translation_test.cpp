// Script text in, Lua lines (with their script lines) and diagnostics out.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "CompilerTestEnv.h"

namespace VelmarLua {
namespace test {
namespace {

// Joins the given lines with a line break after each one, the last included, so an expected
// listing can be written one Lua line per entry. An empty list gives an empty string.
std::string Lines(std::initializer_list<const char*> lines)
{
    // The result grows in place. Each line is copied into a std::string before "\n" is appended,
    // because adding two const char* values directly does not compile.
    std::string s;
    for (const char* line : lines)
        s += std::string(line) + "\n";
    return s;
}

// One parameterised case. Its three fields are read only through GetParam() in GivesTheLuaLines
// and through CaseName, so a case is just data in one of the arrays below.
struct SCase
{
    // Becomes the test's name suffix through CaseName. It must therefore be unique within its
    // instantiation and use only letters, digits and underscores, as GoogleTest requires of
    // parameter names.
    const char* m_pName;
    // The script text given to Listing. An escaped backslash pair here is one backslash in the
    // script, as in the BackslashKey case.
    const char* m_pScript;
    std::string m_strExpected;
};

// An empty fixture: each INSTANTIATE_TEST_SUITE_P below runs GivesTheLuaLines once for every
// element of its array.
class TranslationTest : public ::testing::TestWithParam<SCase>
{
};

// Compares the full listing text at once. Line order, tags, tabs and trailing spaces in the
// generated Lua all have to match exactly.
TEST_P(TranslationTest, GivesTheLuaLines)
{
    // The script is streamed into the failure message, so a mismatch shows the input next to the
    // two listings, not only the case name.
    EXPECT_EQ(Listing(GetParam().m_pScript), GetParam().m_strExpected) << GetParam().m_pScript;
}

// Name generator for the parameterised suites. A case named "AllEighteen" in the BuildIn
// instantiation runs as BuildIn/TranslationTest.GivesTheLuaLines/AllEighteen.
std::string CaseName(const ::testing::TestParamInfo<SCase>& info)
{
    // Converts the const char* to std::string, which GoogleTest copies, so the name does not
    // depend on the case array after the call.
    return info.param.m_pName;
}

// The 18 built-in commands, in any letter case, with and without parentheses.
const SCase s_buildInCases[] = {
    {"AllEighteen",
     "Delay 100\n"
     "KeyPress \"A\", 2\n"
     "KeyGroup \"ctrl+c\"\n"
     "KeyDown 65, 1\n"
     "KeyUp 65, 1\n"
     "LeftClick 1\n"
     "LeftDoubleClick 1\n"
     "LeftDown 1\n"
     "LeftUp 1\n"
     "RightClick 1\n"
     "RightDown 1\n"
     "RightUp 1\n"
     "MiddleClick 1\n"
     "MoveTo 10, 20\n"
     "MoveR -1, 2\n"
     "SayString \"hi\"\n"
     "TracePrint \"a\", 1, 2\n"
     "MessageBox \"m\"\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tdo LuaAuxLib.Sleep(100) end",
            "2\tdo LuaAuxLib.KeyPress(\"A\", 2) end",
            "3\tdo LuaAuxLib.KeyGroup(\"ctrl+c\") end",
            "4\tdo LuaAuxLib.KeyDown(65, 1) end",
            "5\tdo LuaAuxLib.KeyUp(65, 1) end",
            "6\tdo LuaAuxLib.LeftClick(1) end",
            "7\tdo LuaAuxLib.LeftDoubleClick(1) end",
            "8\tdo LuaAuxLib.LeftDown(1) end",
            "9\tdo LuaAuxLib.LeftUp(1) end",
            "10\tdo LuaAuxLib.RightClick(1) end",
            "11\tdo LuaAuxLib.RightDown(1) end",
            "12\tdo LuaAuxLib.RightUp(1) end",
            "13\tdo LuaAuxLib.MiddleClick(1) end",
            "14\tdo LuaAuxLib.MoveTo(10, 20) end",
            "15\tdo LuaAuxLib.MoveR((-1), 2) end",
            "16\tdo LuaAuxLib.SayString(\"hi\") end",
            "17\tdo LuaAuxLib.TracePrint(\"_17:\", \"a\",1,2) end",
            "18\tdo LuaAuxLib.MessageBox(\"m\") end",
            "0\tend"})},
    {"LetterCaseAndParentheses",
     "delay 1\nDELAY(2)\nCall KeyPress(\"b\", 3)\nx = 1\n",
     Lines({"result 3",
            "error\t错误：第4行：名称x没有定义。错误码=1889",
            "0\tfunction main()",
            "1\tdo LuaAuxLib.Sleep(1) end",
            "2\tdo LuaAuxLib.Sleep((2)) end",
            "3\tdo LuaAuxLib.KeyPress(\"b\", 3) end",
            "4\tX=1",
            "0\tend"})},
    // Markers and __LINE__ are replaced in the template only.
    {"TemplateTextOnly",
     "SayString \"__LINE__\"\nKeyPress \"%2\", 1\nTracePrint \"50%*\"\nTracePrint \"%1\", \"__FILE__\"\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tdo LuaAuxLib.SayString(\"__LINE__\") end",
            "2\tdo LuaAuxLib.KeyPress(\"%2\", 1) end",
            "3\tdo LuaAuxLib.TracePrint(\"_3:\", \"50%*\") end",
            "4\tdo LuaAuxLib.TracePrint(\"_4:\", \"%1\",\"__FILE__\") end",
            "0\tend"})},
    // The backslash key as the editor writes it: one backslash in Lua too.
    {"BackslashKey",
     "KeyPress \"\\\\\", 1\nKeyGroup \"Ctrl+\\\\\"\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tdo LuaAuxLib.KeyPress(\"\\\\\", 1) end",
            "2\tdo LuaAuxLib.KeyGroup(\"Ctrl+\\\\\") end",
            "0\tend"})},
    {"BuildInAsValue",
     "Dim x\nx = Delay\n",
     Lines({"result 0", "0\tfunction main()", "2\tid58=id44454c4159", "0\tend"})},
};
INSTANTIATE_TEST_SUITE_P(BuildIn, TranslationTest, ::testing::ValuesIn(s_buildInCases), CaseName);

// Lines tagged 0 have no script line: routine headers and ends, labels, and main's closing end.
// Routines are listed before main wherever they appear in the script. An empty loop body is filled
// with math.abs(0). Exit Do or Exit For directly under an If in the loop becomes break. From
// inside a nested loop or a Select Case it becomes a goto to an EXIT_STATEMENT_TARGET label after
// the loop. These labels are numbered 1, 2 in order, and every exit of one loop shares its label.
const SCase s_statementCases[] = {
    {"OneStatement", "EndScript", Lines({"result 0", "0\tfunction main()", "1\terror(\"EndScript\")", "0\tend"})},
    {"RoutineBeforeMain",
     "S\nSub S\nEndScript\nEnd Sub\n",
     Lines({"result 0",
            "0\tfunction id53()",
            "3\terror(\"EndScript\")",
            "0\t end ",
            "0\tfunction main()",
            "1\tdo id53() end",
            "0\tend"})},
    {"FunctionWithParameters",
     "Function Add(a, b)\nAdd = a + b\nExit Function\nEnd Function\nDim x\nx = Add(1, 2)\nAdd = 3\n",
     Lines({"result 0",
            "0\tfunction id414444(id4144443a41,id4144443a42) local ReturnValueVar",
            "2\tReturnValueVar=(id4144443a41+id4144443a42)",
            "3\tdo return ReturnValueVar end",
            "0\treturn ReturnValueVar end ",
            "0\tfunction main()",
            "6\tid58=id414444(1,2)",
            "7\tid414444=3",
            "0\tend"})},
    {"SubExitsAndOwnName",
     "Sub S(p)\ns = 1\nExit Sub\nExit Function\nEnd Sub\n",
     Lines({"result 0",
            "0\tfunction id53(id533a50)",
            "2\tReturnValueVar=1",
            "3\tdo return end",
            "4\tdo return ReturnValueVar end",
            "0\t end ",
            "0\tfunction main()",
            "0\tend"})},
    // Call without parentheses calls with no arguments.
    {"CallWithoutParentheses",
     "Sub F\nEnd Sub\nCall F\nF\nCall F()\n",
     Lines({"result 0",
            "0\tfunction id46()",
            "0\t end ",
            "0\tfunction main()",
            "3\tdo id46() end",
            "4\tdo id46() end",
            "5\tdo id46() end",
            "0\tend"})},
    {"RandomizeLabelsGoto",
     "Goto L1\nRem L1\nRandomize\nRandomize 7\nSub Main\nRem L1\nGoto l1\nEnd Sub\n",
     Lines({"result 0",
            "0\tfunction id4d41494e()",
            "6\t::id4d41494e3a4c31::",
            "7\tgoto id4d41494e3a4c31",
            "0\t end ",
            "0\tfunction main()",
            "1\tgoto id4c31",
            "2\t::id4c31::",
            "3\tmath.randomseed(os.time())",
            "4\tmath.randomseed(7)",
            "0\tend"})},
    {"IfElseIfElse",
     "If False Then\nEndScript\nElseIf True Then\nEndScript\nElse\nEndScript\nEnd If\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tif false then ",
            "2\terror(\"EndScript\")",
            "3\telseif true then ",
            "4\terror(\"EndScript\")",
            "5\telse ",
            "6\terror(\"EndScript\")",
            "0\tend",
            "0\tend"})},
    {"IfEmptyBranches",
     "If True Then\nElse\nEnd If\nIf 1 = 2 Then EndScript\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tif true then ",
            "2\telse ",
            "0\tend",
            "4\tif (1==2) then ",
            "4\terror(\"EndScript\")",
            "0\tend",
            "0\tend"})},
    {"WhileAndDoForms",
     "While 1 < 2\nWend\nDo While False\nLoop\nDo Until True\nLoop\nDo Until 1 = 2\nEndScript\nLoop\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\twhile (1<2) do ",
            "0\tmath.abs(0)",
            "0\tend",
            "3\twhile false do ",
            "0\tmath.abs(0)",
            "0\tend",
            "5\twhile  not true do ",
            "0\tmath.abs(0)",
            "0\tend",
            "7\twhile  not (1==2) do ",
            "8\terror(\"EndScript\")",
            "0\tend",
            "0\tend"})},
    {"DoLoopWhileAndUntil",
     "Do\nEndScript\nLoop While False\nDo\n\nLoop Until True\n",
     Lines({"result 0",
            "0\tfunction main()",
            "3\trepeat ",
            "2\terror(\"EndScript\")",
            "3\t until  not false",
            "6\trepeat ",
            "0\tmath.abs(0)",
            "6\t until true",
            "0\tend"})},
    {"ExitDoThroughWhile",
     "Do\nWhile True\nExit Do\nWend\nLoop\nDo\nIf True Then Exit Do\nLoop\n",
     Lines({"result 0",
            "0\tfunction main()",
            "0\twhile true do ",
            "2\twhile true do ",
            "3\tgoto EXIT_STATEMENT_TARGET_1",
            "0\tend",
            "0\tend",
            "0\t::EXIT_STATEMENT_TARGET_1::",
            "0\twhile true do ",
            "7\tif true then ",
            "7\tdo break end",
            "0\tend",
            "0\tend",
            "0\tend"})},
    {"ExitForLabelsShared",
     "For i = 1 To 3\nWhile 1\nExit For\nExit For\nWend\nNext\nFor 2\nSelect Case 1\nCase 1\nExit For\nEnd Select\nNext\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\t for id49=1,3 do ",
            "2\twhile 1 do ",
            "3\tgoto EXIT_STATEMENT_TARGET_1",
            "4\tgoto EXIT_STATEMENT_TARGET_1",
            "0\tend",
            "0\tend",
            "0\t::EXIT_STATEMENT_TARGET_1::",
            "7\t for TempVar=1,2 do ",
            "8\tdo local TempVar = 1",
            "9\tif (TempVar==1) then ",
            "10\tgoto EXIT_STATEMENT_TARGET_2",
            "0\tend",
            "0\tend",
            "0\tend",
            "0\t::EXIT_STATEMENT_TARGET_2::",
            "0\tend"})},
    {"SelectCase",
     "Select Case 2\nCase 1, 2\nEndScript\nCase Else\nEndScript\nEnd Select\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tdo local TempVar = 2",
            "2\tif (TempVar==1) or (TempVar==2) then ",
            "3\terror(\"EndScript\")",
            "0\telse",
            "5\terror(\"EndScript\")",
            "0\tend",
            "0\tend",
            "0\tend"})},
    {"SelectNestedAndThreeValues",
     "Select Case 1\nCase 1, 2, 3\nSelect Case 4\nCase 4\nEnd Select\nCase 5\nCase Else\nEnd Select\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tdo local TempVar = 1",
            "2\tif (TempVar==1) or (TempVar==2) or (TempVar==3) then ",
            "3\tdo local TempVar = 4",
            "4\tif (TempVar==4) then ",
            "0\tend",
            "0\tend",
            "6\telseif (TempVar==5) then ",
            "0\tend",
            "0\tend",
            "0\tend"})},
    // A Case Else with no value clause before it just runs.
    {"SelectOnlyCaseElse",
     "Select Case 2\nCase Else\nEndScript\nEnd Select\nSelect Case 3\nEnd Select\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tdo local TempVar = 2",
            "3\terror(\"EndScript\")",
            "0\tend",
            "5\tdo local TempVar = 3",
            "0\tend",
            "0\tend"})},
    {"ForForms",
     "For 3\nNext\nDim n, i2, s, t, k, v\nFor n\nNext\nFor i = 1 To 10\nNext\n"
     "For i2 = 1 To 10 Step s\nNext\nFor Each e In t\nNext\nFor Each k, v In t\nNext\n"
     "For Each TempVar, v In t\nNext\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\t for TempVar=1,3 do ",
            "0\tmath.abs(0)",
            "0\tend",
            "4\t for TempVar=1,id4e do ",
            "0\tmath.abs(0)",
            "0\tend",
            "6\t for id49=1,10 do ",
            "0\tmath.abs(0)",
            "0\tend",
            "8\t for TempVar=1,10,id53 do id4932=TempVar; ",
            "0\tmath.abs(0)",
            "0\tend",
            "10\t for TempVar,id45 in pairs(id54) do",
            "0\tmath.abs(0)",
            "0\tend",
            "12\t for id4b,id56 in pairs(id54) do",
            "0\tmath.abs(0)",
            "0\tend",
            "14\t for TempVar,id56 in pairs(id54) do",
            "0\tmath.abs(0)",
            "0\tend",
            "0\tend"})},
    // A loop's own variable lives for the loop only; nested, it is declared.
    {"LoopVariableScope",
     "For i = 1 To 2\nFor i = 1 To 3\nNext\nNext\nSub F\nFor a(2) = 1 To 3\nNext\nEnd Sub\n",
     Lines({"result 0",
            "0\tfunction id46()",
            "6\t for id463a41=1,3 do ",
            "0\tmath.abs(0)",
            "0\tend",
            "0\t end ",
            "0\tfunction main()",
            "1\t for id49=1,2 do ",
            "2\t for TempVar=1,3 do id49=TempVar; ",
            "0\tmath.abs(0)",
            "0\tend",
            "0\tend",
            "0\tend"})},
    {"DimTopLevel",
     "Dim a\nDim b = 5\nDim c(10)\nDim d(2, 3)\nDim e()\nDim x\nDim f(3) = x\n",
     Lines({"result 0",
            "0\tfunction main()",
            "2\tid42=5",
            "3\tid43={};local TempVar0;for TempVar0=1,(10+1) do id43[TempVar0]=null; end ",
            "4\tid44={};local TempVar0;for TempVar0=1,(2+1) do id44[TempVar0]={};local TempVar1;for TempVar1=1,(3+1)"
            " do id44[TempVar0][TempVar1]=null; end  end ",
            "5\tid45={};",
            "7\tid46={};local TempVar0;for TempVar0=1,(3+1) do id46[TempVar0]=null; end ",
            "7\tid46=id58",
            "0\tend"})},
    // Locals of a routine are declared at its start, also from inside a block.
    {"DimInsideRoutine",
     "Sub F\nDim a, b = 5\nIf True Then\nDim c(10)\nEnd If\nc(1) = a\nEnd Sub\n",
     Lines({"result 0",
            "0\tfunction id46()",
            "0\tlocal id463a41",
            "0\tlocal id463a42",
            "0\tlocal id463a43",
            "2\tid463a42=5",
            "3\tif true then ",
            "4\tid463a43={};local TempVar0;for TempVar0=1,(10+1) do id463a43[TempVar0]=null; end ",
            "0\tend",
            "6\tid463a43[(1)+1]=id463a41",
            "0\t end ",
            "0\tfunction main()",
            "0\tend"})},
    {"DimMixedOrder",
     "Dim a, b(2), d = 1\n",
     Lines({"result 0",
            "0\tfunction main()",
            "1\tid42={};local TempVar0;for TempVar0=1,(2+1) do id42[TempVar0]=null; end ",
            "1\tid44=1",
            "0\tend"})},
    {"TableLiterals",
     "Dim x, k\nx = {1, 2: 5, k: 7}\nx = {1, {2, 3}}\nx = {\"a\": Null}\n",
     Lines({"result 0",
            "0\tfunction main()",
            "2\tid58={1,[2]=5,[id4b]=7}",
            "3\tid58={1,{2,3}}",
            "4\tid58={[\"a\"]=null}",
            "0\tend"})},
};
// Further rules these cases fix. Do ... Loop While c becomes repeat ... until not c, with repeat
// and until tagged with the Loop line while the body keeps its own lines. Select Case binds its
// value to a local TempVar inside a do block, so nested Selects each get their own. Dim of an
// array fills one slot more per dimension than its bound: Dim c(10) loops to (10+1), and c(1)
// becomes [(1)+1]. A routine declares all its Dim locals at its start.
INSTANTIATE_TEST_SUITE_P(Statements, TranslationTest, ::testing::ValuesIn(s_statementCases), CaseName);

const SCase s_expressionCases[] = {
    {"Operators",
     "Dim x, y, z, w\n"
     "x = 1 + 2 * 3\n"
     "x = (1 + 2) * 3\n"
     "x = -x ^ 2\n"
     "x = Not x And y\n"
     "x = x < y < z\n"
     "x = x < y < z < w\n"
     "x = x < y <= z\n"
     "x = x Mod 3\n"
     "x = x & 1\n"
     "x = x <> y\n"
     "x = 7 \\ 2\n"
     "x = x Or y = z\n"
     "x = x / y - z >= w > 1\n",
     Lines({"result 0",
            "0\tfunction main()",
            "2\tid58=(1+(2*3))",
            "3\tid58=(((1+2))*3)",
            "4\tid58=((-id58)^2)",
            "5\tid58=((not id58) and id59)",
            "6\tid58=((id58<id59) and (id59<id5a))",
            "7\tid58=(((id58<id59)<id5a) and (id5a<id57))",
            "8\tid58=((id58<id59)<=id5a)",
            "9\tid58=(id58 % 3)",
            "10\tid58=(id58 .. 1)",
            "11\tid58=(id58~=id59)",
            "12\tid58=math.floor(LuaAuxLib.VBS_Round(7) / LuaAuxLib.VBS_Round(2))",
            "13\tid58=(id58 or (id59==id5a))",
            "14\tid58=((((id58/id59)-id5a)>=id57)>1)",
            "0\tend"})},
    // A unary plus is its operand in parentheses.
    {"UnaryPlus", "Dim a, x\nx = +a\nx = -+a\n",
     Lines({"result 0", "0\tfunction main()", "2\tid58=(id41)", "3\tid58=(-(id41))", "0\tend"})},
    {"Literals",
     "Dim x\nx = &HFF + &hff\nx = 007 + 1.5\nx = Null\nx = True\nx = False\n"
     "x = \"a\"\"b\"\nx = \"\"\nx = \"t\\tq\"\n",
     Lines({"result 0",
            "0\tfunction main()",
            "2\tid58=(0xFF+0xff)",
            "3\tid58=(007+1.5)",
            "4\tid58=null",
            "5\tid58=true",
            "6\tid58=false",
            "7\tid58=\"a\\\"b\"",
            "8\tid58=\"\"",
            "9\tid58=\"t\\tq\"",
            "0\tend"})},
    {"References",
     "Dim x, a(3), m(1, 2)\nFunction Foo(p, q)\nEnd Function\n"
     "x = x(0, 1)\nx = a(1)\nx = m(1, 2)\nx = x[\"k\"][2]\nx = x.Y\nx = Foo(1, 2)\nx = Foo\nx() = 1\n",
     Lines({"result 0",
            "0\tfunction id464f4f(id464f4f3a50,id464f4f3a51) local ReturnValueVar",
            "0\treturn ReturnValueVar end ",
            "0\tfunction main()",
            "1\tid41={};local TempVar0;for TempVar0=1,(3+1) do id41[TempVar0]=null; end ",
            "1\tid4d={};local TempVar0;for TempVar0=1,(1+1) do id4d[TempVar0]={};local TempVar1;for TempVar1=1,(2+1)"
            " do id4d[TempVar0][TempVar1]=null; end  end ",
            "4\tid58=id58[(0)+1][(1)+1]",
            "5\tid58=id41[(1)+1]",
            "6\tid58=id4d[(1)+1][(2)+1]",
            "7\tid58=id58[\"k\"][2]",
            "8\tid58=id58",
            "9\tid58=id464f4f(1,2)",
            "10\tid58=id464f4f",
            "11\tid58=1",
            "0\tend"})},
    {"LocalsShadowGlobals",
     "Dim x\nSub Foo(x)\nx = 1\nDim y\ny = x\nEnd Sub\nx = 2\n",
     Lines({"result 0",
            "0\tfunction id464f4f(id464f4f3a58)",
            "0\tlocal id464f4f3a59",
            "3\tid464f4f3a58=1",
            "5\tid464f4f3a59=id464f4f3a58",
            "0\t end ",
            "0\tfunction main()",
            "7\tid58=2",
            "0\tend"})},
    {"NonAsciiNames",
     "Dim 计数\n计数 = 1\n",
     Lines({"result 0", "0\tfunction main()", "2\tide8aea1e695b0=1", "0\tend"})},
};
// These cases fix further rules. &H literals become 0x with the digits' letter case kept. A
// doubled quote becomes an escaped quote. Indexes in parentheses get +1 even on a plain variable,
// while [] indexes pass through unchanged. x.Y yields just x, and x() = 1 assigns to x. A
// routine's parameters and locals get names distinct from a global of the same spelling. A
// non-ASCII name still becomes an id-prefixed identifier.
INSTANTIATE_TEST_SUITE_P(Expressions, TranslationTest, ::testing::ValuesIn(s_expressionCases), CaseName);

// Compares two listings instead of a fixed text, so it holds for whatever Listing yields. It only
// checks that dropping the script's final line break changes neither the lines nor their tags.
TEST(TranslationTest, FinalLineBreakMakesNoDifference)
{
    // The last statement is a built-in call, so the unterminated last line must still be
    // translated with its own script line.
    EXPECT_EQ(Listing("Dim a\na = 1\nKeyPress \"A\", 1"), Listing("Dim a\na = 1\nKeyPress \"A\", 1\n"));
}

} // namespace
} // namespace test
} // namespace VelmarLua
