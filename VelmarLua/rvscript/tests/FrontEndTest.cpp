// Front-end behaviour, table by table: trees and error lines as the
// compilers read them, printed with the same printer as rvparse.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "FrontEndHelpers.h"
#include "SyntaxTree.h"
#include "SyntaxTreePrinter.h"

namespace
{

// One table row holds the source text, the expected printed tree before Expand rewrites its
// shorthands, and the exact standard-error text. Each error row keeps its trailing newline and
// appears in the order written; an empty string means no errors.
struct Case
{
    const char *text;
    const char *tree;
    const char *errors;
};

// googletest picks up this overload when printing parameter values, so failure messages show the
// source text instead of the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

// Shorthands that keep the expected trees readable.
std::string Expand(const char *pattern)
{
    // Scans the pattern once, replacing every CALL(name), EOL and ERR wherever they occur and
    // copying all other characters. Matching is by plain prefix, so an identifier containing those
    // letters in an expected tree would be rewritten too; the rows avoid such names. CALL(s1)
    // becomes the simple-call node holding ID:s1 over a childless made parenthesis node, which is
    // how a call without arguments prints.
    std::string out;
    for (const char *p = pattern; *p; ++p) {
        if (std::strncmp(p, "CALL(", 5) == 0) {
            // CALL(name) is a call without arguments and without "Call".
            const char *end = std::strchr(p, ')');
            std::string name(p + 5, end);
            out += "(STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:" + name +
                   " AUX_SYMBOL_LPARENTHESIS:AUX_SYMBOL_LPARENTHESIS))";
            // Leaves p on the closing parenthesis; the loop's ++p then steps past it.
            p = end;
        } else if (std::strncmp(p, "EOL", 3) == 0) {
            out += "(AUX_TOKEN_SENTENCE_SEPARATOR:AUX_TOKEN_SENTENCE_SEPARATOR STATEMENT_END:\\n)";
            // Two here plus the loop's own step skip the three letters of EOL; ERR below works the
            // same way.
            p += 2;
        } else if (std::strncmp(p, "ERR", 3) == 0) {
            // The printed form of the error node the parser places wherever it recovered.
            out += "<invalid>:Tree Error Node";
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

class CompileModeTrees : public ::testing::TestWithParam<Case>
{
};

// Both the tree and the error text must match exactly, so each row pins down error recovery as
// well as the accepted shape.
TEST_P(CompileModeTrees, TreeAndErrors)
{
    const Case &c = GetParam();
    ParseOutcome r = ParseText(c.text, RV_PARSE_COMPILE);
    EXPECT_EQ(r.tree, Expand(c.tree));
    EXPECT_EQ(r.errors, c.errors);
}

// A single statement is the root by itself, two or more hang under a nil root, and input with no
// statements (blank lines, comments, lone colons) gives NULL. \r, \r\n and \n each end a
// statement. Keywords match in any case but keep their written text. Statements sharing a line
// need a colon between them.
const Case kProgramCases[] = {
    {"", "NULL", ""},
    {"\n\n \t\n' only a comment\n/* block */\n", "NULL", ""},
    {":\n: :\n", "NULL", ""},
    {"x = 1\n", "(OPERATOR_EQU:= ID:x DEC_INT:1)", ""},
    {"x = 1\ny = 2\n",
     "(<invalid>:nil (OPERATOR_EQU:= ID:x DEC_INT:1) (OPERATOR_EQU:= ID:y DEC_INT:2))", ""},
    {": a : : b\n", "(<invalid>:nil CALL(a) CALL(b))", ""},
    {"x = 1\ry = 2\r", "(<invalid>:nil (OPERATOR_EQU:= ID:x DEC_INT:1) (OPERATOR_EQU:= ID:y DEC_INT:2))", ""},
    {"x = 1\r\ny = 2\r\n",
     "(<invalid>:nil (OPERATOR_EQU:= ID:x DEC_INT:1) (OPERATOR_EQU:= ID:y DEC_INT:2))", ""},
    {"CALL f\ncall f\nCall f\n",
     "(<invalid>:nil (STATEMENT_CALL:CALL ID:f) (STATEMENT_CALL:call ID:f) (STATEMENT_CALL:Call ID:f))", ""},
    // a statement followed by another on its line: one error, both kept
    {"x = 1 y = 2\n",
     "(<invalid>:nil (OPERATOR_EQU:= ID:x DEC_INT:1) (OPERATOR_EQU:= ID:y DEC_INT:2))",
     "Error 2:3:1:6:0:\n"},
    // a stray keyword ends the parse: the whole tree is one error node
    {"a\nb\nNext\nc\nd\n", "ERR", "Error 2:3:3:1:0:\n"},
    // every statement needs its separator, the last one included
    {"x = 1", "(OPERATOR_EQU:= ID:x DEC_INT:1)", "Error 2:3:1:0:0:\n"},
    {"x = Not Not x\n", "(<invalid>:nil (OPERATOR_EQU:= ID:x (OPERATOR_NOT:Not ERR)) CALL(x))", "Error 2:3:1:8:0:\n"},
    {"x = x < Not y\n", "(<invalid>:nil (OPERATOR_EQU:= ID:x (OPERATOR_LT:< ID:x ERR)) CALL(y))", "Error 2:3:1:8:0:\n"},
    {"Sub a\nEnd Sub : x = 1\n",
     "(<invalid>:nil (STATEMENT_SUB:Sub ID:a) (OPERATOR_EQU:= ID:x DEC_INT:1))", ""},
};
// Each table becomes its own instantiation, so failures read as
// Program/CompileModeTrees.TreeAndErrors/N, where N is the row index.
INSTANTIATE_TEST_SUITE_P(Program, CompileModeTrees, ::testing::ValuesIn(kProgramCases));

// Without Call, arguments after a name go into a made parenthesis node whose text is its type
// name, while written parentheses carry "(". So f(1) nests a written parenthesised value inside
// the made list, but f(1, 2) is read as the list itself. Dim bounds here are integer literals; a
// name or a negative number is reported. Import wants a string: when absent, a <missing STRING>
// node is inserted and the row names type 84, STRING. Exit Loop is reported.
const Case kSimpleStatementCases[] = {
    {"KeyPress 65, 1\n",
     "(STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:KeyPress (AUX_SYMBOL_LPARENTHESIS:AUX_SYMBOL_LPARENTHESIS DEC_INT:65 DEC_INT:1)))",
     ""},
    {"Beep\n", "CALL(Beep)", ""},
    {"f(1, 2)\n", "(STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:f (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1 DEC_INT:2)))", ""},
    {"f()\n", "(STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:f AUX_SYMBOL_LPARENTHESIS:())", ""},
    {"f(1)\n",
     "(STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:f (AUX_SYMBOL_LPARENTHESIS:AUX_SYMBOL_LPARENTHESIS (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1))))",
     ""},
    {"obj.Show 1\n",
     "(STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:obj (ID:Show (AUX_SYMBOL_LPARENTHESIS:AUX_SYMBOL_LPARENTHESIS DEC_INT:1))))",
     ""},
    {"Call f(1, 2)\n", "(STATEMENT_CALL:Call (ID:f (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1 DEC_INT:2)))", ""},
    {"Call a.b\n", "(STATEMENT_CALL:Call (ID:a ID:b))", ""},
    {"a.b(1) = 2\n", "(OPERATOR_EQU:= (ID:a (ID:b (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1))) DEC_INT:2)", ""},
    {"x = Not y\n", "(OPERATOR_EQU:= ID:x (OPERATOR_NOT:Not ID:y))", ""},
    {"x = y = z\n", "(OPERATOR_EQU:= ID:x (OPERATOR_EQU:= ID:y ID:z))", ""},
    {"Dim a, b(3), k = 5, m(2, 3) = {1, 2}\n",
     "(STATEMENT_DIM:Dim ID:a (ID:b (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:3)) ID:k (OPERATOR_EQU:= ID:k DEC_INT:5) "
     "(ID:m (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:2 DEC_INT:3)) (OPERATOR_EQU:= ID:m (AUX_SYMBOL_LBRACE:{ "
     "(AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY DEC_INT:1) "
     "(AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY DEC_INT:2))))",
     ""},
    {"Dim a(), b(,3)\n", "(STATEMENT_DIM:Dim (ID:a AUX_SYMBOL_LPARENTHESIS:() (ID:b (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:3)))", ""},
    {"Dim a(n)\n", "(<invalid>:nil (STATEMENT_DIM:Dim ERR) CALL(n))", "Error 2:3:1:6:0:\nError 2:3:1:7:0:\n"},
    {"Dim a(-1)\n", "(STATEMENT_DIM:Dim ERR)", "Error 2:3:1:6:0:\n"},
    {"Dim a b\n", "(<invalid>:nil (STATEMENT_DIM:Dim ERR) CALL(b))", "Error 2:3:1:6:0:\n"},
    {"Exit Do\n", "(STATEMENT_EXIT_DO:STATEMENT_EXIT_DO 'EXIT':Exit)", ""},
    {"exit for\nEXIT While\nExit Sub\nExit Function\n",
     "(<invalid>:nil (STATEMENT_EXIT_FOR:STATEMENT_EXIT_FOR 'EXIT':exit) (STATEMENT_EXIT_WHILE:STATEMENT_EXIT_WHILE 'EXIT':EXIT) "
     "(STATEMENT_EXIT_SUB:STATEMENT_EXIT_SUB 'EXIT':Exit) (STATEMENT_EXIT_FUNCTION:STATEMENT_EXIT_FUNCTION 'EXIT':Exit))",
     ""},
    // reported at Exit; the separator's failure there skips the line silently
    {"Exit Loop\nx = 1\n", "(<invalid>:nil ERR (OPERATOR_EQU:= ID:x DEC_INT:1))", "Error 2:3:1:0:0:\n"},
    {"EndScript\n", "STATEMENT_ENDSCRIPT:EndScript", ""},
    {"Import \"File.lua\"\n", "(STATEMENT_IMPORT:Import STRING:\"File.lua\")", ""},
    {"Import File\n", "(<invalid>:nil (STATEMENT_IMPORT:Import STRING:<missing STRING>) CALL(File))",
     "Error 2:10:1:7:84:STRING\n"},
    {"Randomize\n", "STATEMENT_RANDOMIZE:Randomize", ""},
    {"Randomize 42\n", "(STATEMENT_RANDOMIZE:Randomize DEC_INT:42)", ""},
    {"Goto start\nRem start\n", "(<invalid>:nil (STATEMENT_GOTO:Goto ID:start) (STATEMENT_REM:Rem ID:start))", ""},
    {"Rem some words\n", "(<invalid>:nil (STATEMENT_REM:Rem ID:some) CALL(words))", "Error 2:3:1:9:0:\n"},
};
INSTANTIATE_TEST_SUITE_P(SimpleStatements, CompileModeTrees, ::testing::ValuesIn(kSimpleStatementCases));

// A routine's body statements follow its name as children. Written parentheses, even empty ones,
// add an argument-list node; without them there is none. A Sub inside a Sub is rejected: the first
// row names type 43, CLAUSE_END, and the whole parse ends as one error node.
const Case kRoutineCases[] = {
    {"Sub main\nKeyPress 65, 1\nEnd Sub\n",
     "(STATEMENT_SUB:Sub ID:main (STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:KeyPress "
     "(AUX_SYMBOL_LPARENTHESIS:AUX_SYMBOL_LPARENTHESIS DEC_INT:65 DEC_INT:1))))",
     ""},
    {"Sub main()\n\n\nend   sub\n", "(STATEMENT_SUB:Sub ID:main AUX_TOKEN_ARGUMENT_LIST:AUX_TOKEN_ARGUMENT_LIST)", ""},
    {"Function Add(a, b)\nAdd = a + b\nEnd Function\n",
     "(STATEMENT_FUNCTION:Function ID:Add (AUX_TOKEN_ARGUMENT_LIST:AUX_TOKEN_ARGUMENT_LIST ID:a ID:b) "
     "(OPERATOR_EQU:= ID:Add (OPERATOR_ADD:+ ID:a ID:b)))",
     ""},
    {"Sub a : x = 1 : End Sub\n", "(STATEMENT_SUB:Sub ID:a (OPERATOR_EQU:= ID:x DEC_INT:1))", ""},
    {"Sub a\nSub b\nEnd Sub\nEnd Sub\n", "ERR",
     "Error 2:10:2:1:43:CLAUSE_END\nError 2:3:2:5:0:\nError 2:3:3:1:0:\n"},
};
INSTANTIATE_TEST_SUITE_P(Routines, CompileModeTrees, ::testing::ValuesIn(kRoutineCases));

// A top condition gives STATEMENT_DO_CONDITION and a bottom one gives STATEMENT_DO, with the
// condition as first child either way; a Do with no condition gets CONST_TRUE. While conditions
// appear bare, Until ones inside STATEMENT_UNTIL. A Do takes one condition, so Loop Until after Do
// While is reported. A counted For builds STATEMENT_TO from variable, start, end and an optional
// Step. For Each builds STATEMENT_IN, any other For expression builds STATEMENT_FOR, and Next
// takes no variable in compile mode.
const Case kLoopCases[] = {
    {"Do While x < 10\ns1\ns2\nLoop\n",
     "(STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION (OPERATOR_LT:< ID:x DEC_INT:10) CALL(s1) CALL(s2))", ""},
    {"Do Until x\ns1\nLoop\n", "(STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION (STATEMENT_UNTIL:Until ID:x) CALL(s1))", ""},
    {"Do\ns1\nLoop While x\n", "(STATEMENT_DO:STATEMENT_DO ID:x CALL(s1))", ""},
    {"do\ns1\n\ns2\nLOOP until x Or y\n",
     "(STATEMENT_DO:STATEMENT_DO (STATEMENT_UNTIL:until (OPERATOR_OR:Or ID:x ID:y)) CALL(s1) CALL(s2))", ""},
    {"Do\n\ns1\n:\nLoop\n", "(STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION CONST_TRUE:CONST_TRUE CALL(s1))", ""},
    {"Do : s1 : Loop\n", "(STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION CONST_TRUE:CONST_TRUE CALL(s1))", ""},
    {"Do\nWhile x\ns1\nWend\nLoop\n",
     "(STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION CONST_TRUE:CONST_TRUE (STATEMENT_WHILE:While ID:x CALL(s1)))", ""},
    {"While x\nWend\n", "(STATEMENT_WHILE:While ID:x)", ""},
    {"Do x\n", "(<invalid>:nil ERR CALL(x))", "Error 2:3:1:0:0:\n"},
    {"Do While x\ns1\nLoop Until y\n",
     "(<invalid>:nil (STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION ID:x CALL(s1)) CALL(y))", "Error 2:3:3:6:0:\n"},
    {"For i = 1 To 10\ns1\nNext\n", "(STATEMENT_TO:To ID:i DEC_INT:1 DEC_INT:10 CALL(s1))", ""},
    {"For i = 10 To 1 Step -1\ns1\nNext\n",
     "(STATEMENT_TO:To ID:i DEC_INT:10 DEC_INT:1 (STATEMENT_STEP:Step (OPERATOR_SUB:- DEC_INT:1)) CALL(s1))", ""},
    {"For i = j = 1 To 3\nNext\n", "(STATEMENT_TO:To ID:i (OPERATOR_EQU:= ID:j DEC_INT:1) DEC_INT:3)", ""},
    {"For a(1) = 1 To 3\nNext\n", "(STATEMENT_TO:To (ID:a (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1)) DEC_INT:1 DEC_INT:3)", ""},
    {"For Each v In t\ns1\nNext\n", "(STATEMENT_IN:In ID:v ID:t CALL(s1))", ""},
    {"For Each k, v In t\nNext\n", "(STATEMENT_IN:In (AUX_SYMBOL_COMMA:, ID:k ID:v) ID:t)", ""},
    {"For n + 1\ns1\nNext\n", "(STATEMENT_FOR:For (OPERATOR_ADD:+ ID:n DEC_INT:1) CALL(s1))", ""},
    {"For i To 10\nNext\n", "(STATEMENT_FOR:For ID:i)", "Error 2:3:1:6:0:\n"},
    {"For i = 1 To 3\nNext i\n", "(<invalid>:nil (STATEMENT_TO:To ID:i DEC_INT:1 DEC_INT:3) CALL(i))", "Error 2:3:2:6:0:\n"},
};
INSTANTIATE_TEST_SUITE_P(Loops, CompileModeTrees, ::testing::ValuesIn(kLoopCases));

// Then may be left out only in the block form ending at the line end; otherwise the row names type
// 21, STATEMENT_THEN. A one-line If runs to its line end, taking colon-joined statements plus
// ElseIf and Else on that line, and the next line is a new statement. Its branch must be a
// statement, so a bare 3 is reported.
const Case kIfCases[] = {
    {"If x Then\ns1\ns2\nEnd If\n", "(STATEMENT_IF:If ID:x CALL(s1) CALL(s2))", ""},
    {"if x\ns1\nEND IF\n", "(STATEMENT_IF:if ID:x CALL(s1))", ""},
    {"If x Then\ns1\nElseIf y Then\ns2\nElse\ns3\nEnd If\n",
     "(STATEMENT_IF:If ID:x CALL(s1) (STATEMENT_ELSEIF:ElseIf ID:y CALL(s2)) (STATEMENT_ELSE:Else CALL(s3)))", ""},
    {"If x Then\nEnd If\n", "(STATEMENT_IF:If ID:x)", ""},
    {"If x Then\ns1\nElse s2\nEnd If\n", "(STATEMENT_IF:If ID:x CALL(s1) (STATEMENT_ELSE:Else CALL(s2)))", ""},
    {"If x Then s1\n", "(STATEMENT_IF:If ID:x CALL(s1))", ""},
    {"If x Then s1 : s2 Else s3\n", "(STATEMENT_IF:If ID:x CALL(s1) CALL(s2) (STATEMENT_ELSE:Else CALL(s3)))", ""},
    {"If x Then s1 ElseIf y Then s2 Else s3\n",
     "(STATEMENT_IF:If ID:x CALL(s1) (STATEMENT_ELSEIF:ElseIf ID:y CALL(s2)) (STATEMENT_ELSE:Else CALL(s3)))", ""},
    {"If x Then Else s1\n", "(STATEMENT_IF:If ID:x (STATEMENT_ELSE:Else CALL(s1)))", ""},
    {"If x Then If y Then s1 Else s2\n",
     "(STATEMENT_IF:If ID:x (STATEMENT_IF:If ID:y CALL(s1) (STATEMENT_ELSE:Else CALL(s2))))", ""},
    {"If x Then s1\ny = 1\n", "(<invalid>:nil (STATEMENT_IF:If ID:x CALL(s1)) (OPERATOR_EQU:= ID:y DEC_INT:1))", ""},
    {"If x Then Do : s1 : Loop\n",
     "(STATEMENT_IF:If ID:x (STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION CONST_TRUE:CONST_TRUE CALL(s1)))", ""},
    {"If x Then\nIf y Then s1\nEnd If\n", "(STATEMENT_IF:If ID:x (STATEMENT_IF:If ID:y CALL(s1)))", ""},
    {"If x Then\nIf y Then\ns1\nElse\ns2\nEnd If\nEnd If\n",
     "(STATEMENT_IF:If ID:x (STATEMENT_IF:If ID:y CALL(s1) (STATEMENT_ELSE:Else CALL(s2))))", ""},
    // the trial parse keeps the flag at 0: the inner one-line Else eats the
    // following lines, the block form fails and the one-line form reports
    {"If x Then\nIf y Then s1 Else s2\nEnd If\n", "ERR", "Error 2:3:1:9:0:\nError 2:3:3:1:0:\n"},
    // leaving the inner one-line If clears the flag under the outer one
    {"If x Then If y Then s1 Else s2 Else s3\ns4\n",
     "(STATEMENT_IF:If ID:x (STATEMENT_IF:If ID:y CALL(s1) (STATEMENT_ELSE:Else CALL(s2))) "
     "(STATEMENT_ELSE:Else CALL(s3) CALL(s4)))",
     "Error 2:3:3:0:0:\n"},
    {"If x s1\n", "(STATEMENT_IF:If ID:x CALL(s1))", "Error 2:10:1:5:21:STATEMENT_THEN\n"},
    {"If x Then 3\n", "(STATEMENT_IF:If ID:x ERR)", "Error 2:3:1:10:0:\n"},
    {"If x Then Do\ns1\nLoop\n", "ERR", "Error 2:3:1:12:0:\nError 2:3:3:1:0:\n"},
};
INSTANTIATE_TEST_SUITE_P(If, CompileModeTrees, ::testing::ValuesIn(kIfCases));

const char kCaseElse[] =
    "(STATEMENT_CASE:STATEMENT_CASE CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE)";

// A Select without Case Else gets one appended last as a made node, told apart from a written one
// by its text STATEMENT_CASE instead of Case. A Case with no values reports the missing Else (type
// 23) and is then read as Case Else. A range written with To is reported.
const Case kSelectCases[] = {
    {"Select Case x\nCase 1\ns1\nCase 2, 3\ns2\nCase Else\ns3\nEnd Select\n",
     "(STATEMENT_SELECT:Select ID:x (STATEMENT_CASE:Case (AUX_TOKEN_CASE_CONDITIONS_LIST:AUX_TOKEN_CASE_CONDITIONS_LIST DEC_INT:1) CALL(s1)) "
     "(STATEMENT_CASE:Case (AUX_TOKEN_CASE_CONDITIONS_LIST:AUX_TOKEN_CASE_CONDITIONS_LIST DEC_INT:2 DEC_INT:3) CALL(s2)) "
     "(STATEMENT_CASE:Case CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE CALL(s3)))",
     ""},
    {"Select Case x\n\nCase x > 3\n\ns1\nEnd Select\n",
     "(STATEMENT_SELECT:Select ID:x (STATEMENT_CASE:Case (AUX_TOKEN_CASE_CONDITIONS_LIST:AUX_TOKEN_CASE_CONDITIONS_LIST "
     "(OPERATOR_GT:> ID:x DEC_INT:3)) CALL(s1)) (STATEMENT_CASE:STATEMENT_CASE CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE))",
     ""},
    {"Select Case x\nEnd Select\n",
     "(STATEMENT_SELECT:Select ID:x (STATEMENT_CASE:STATEMENT_CASE CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE))", ""},
    {"select case x\ncase else\nend select\n",
     "(STATEMENT_SELECT:select ID:x (STATEMENT_CASE:case CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE))", ""},
    {"Select Case x : Case 1 : s1 : End Select\n",
     "(STATEMENT_SELECT:Select ID:x (STATEMENT_CASE:Case (AUX_TOKEN_CASE_CONDITIONS_LIST:AUX_TOKEN_CASE_CONDITIONS_LIST DEC_INT:1) "
     "CALL(s1)) (STATEMENT_CASE:STATEMENT_CASE CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE))",
     ""},
    {"Select x\n", "ERR", "Error 2:10:1:7:25:STATEMENT_CASE\nError 2:3:2:0:0:\n"},
    {"Select Case x Case 1\n", "ERR", "Error 2:5:1:14:0:\n"},
    {"Select Case x\nCase\nEnd Select\n",
     "(STATEMENT_SELECT:Select ID:x (STATEMENT_CASE:Case CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE))",
     "Error 2:10:2:5:23:STATEMENT_ELSE\n"},
    {"Select Case x\nCase 1 To 5\nEnd Select\n",
     "(STATEMENT_SELECT:Select ID:x (STATEMENT_CASE:Case (AUX_TOKEN_CASE_CONDITIONS_LIST:AUX_TOKEN_CASE_CONDITIONS_LIST DEC_INT:1)) "
     "(STATEMENT_CASE:STATEMENT_CASE CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE))",
     "Error 2:3:2:8:0:\n"},
};
INSTANTIATE_TEST_SUITE_P(Select, CompileModeTrees, ::testing::ValuesIn(kSelectCases));

// x = <expression>: only the value matters here.
class Expressions : public ::testing::TestWithParam<Case>
{
};

// Wraps each expression as the value of x = ... with a line end, so the error positions in these
// rows count the four-character prefix. For "()", the closing parenthesis is at position 5 of "x =
// ()".
TEST_P(Expressions, ValueTree)
{
    const Case &c = GetParam();
    ParseOutcome r = ParseText(std::string("x = ") + c.text + "\n");
    // The expanded value is compared as the second child of the assignment node, after ID:x.
    EXPECT_EQ(r.tree, "(OPERATOR_EQU:= ID:x " + Expand(c.tree) + ")");
    EXPECT_EQ(r.errors, c.errors);
}

const Case kExpressionCases[] = {
    {"x Or y And z", "(OPERATOR_OR:Or ID:x (OPERATOR_AND:And ID:y ID:z))", ""},
    {"Not x And y", "(OPERATOR_AND:And (OPERATOR_NOT:Not ID:x) ID:y)", ""},
    {"Not x = y", "(OPERATOR_NOT:Not (OPERATOR_EQU:= ID:x ID:y))", ""},
    {"x < y < z", "(OPERATOR_LT:< (OPERATOR_LT:< ID:x ID:y) ID:z)", ""},
    {"x & y + z", "(AUX_SYMBOL_AND:& ID:x (OPERATOR_ADD:+ ID:y ID:z))", ""},
    {"x + y Mod z", "(OPERATOR_ADD:+ ID:x (OPERATOR_MOD:Mod ID:y ID:z))", ""},
    {"x mod y * z", "(OPERATOR_MOD:mod ID:x (OPERATOR_MUL:* ID:y ID:z))", ""},
    {"x * y \\ z", "(OPERATOR_INTDIV:\\ (OPERATOR_MUL:* ID:x ID:y) ID:z)", ""},
    {"x \\ y * z", "(OPERATOR_MUL:* (OPERATOR_INTDIV:\\ ID:x ID:y) ID:z)", ""},
    {"x ^ y ^ z", "(OPERATOR_EXP:^ (OPERATOR_EXP:^ ID:x ID:y) ID:z)", ""},
    {"-x ^ 2", "(OPERATOR_EXP:^ (OPERATOR_SUB:- ID:x) DEC_INT:2)", ""},
    {"2 ^ -x", "(OPERATOR_EXP:^ DEC_INT:2 (OPERATOR_SUB:- ID:x))", ""},
    {"x - y - z", "(OPERATOR_SUB:- (OPERATOR_SUB:- ID:x ID:y) ID:z)", ""},
    {"x - -y", "(OPERATOR_SUB:- ID:x (OPERATOR_SUB:- ID:y))", ""},
    {"+ - x", "(OPERATOR_ADD:+ (OPERATOR_SUB:- ID:x))", ""},
    {"(x + y) * z", "(OPERATOR_MUL:* (AUX_SYMBOL_LPARENTHESIS:( (OPERATOR_ADD:+ ID:x ID:y)) ID:z)", ""},
    {"((x))", "(AUX_SYMBOL_LPARENTHESIS:( (AUX_SYMBOL_LPARENTHESIS:( ID:x))", ""},
    {"Not (Not x)", "(OPERATOR_NOT:Not (AUX_SYMBOL_LPARENTHESIS:( (OPERATOR_NOT:Not ID:x)))", ""},
    {"x <> y Or x <= y Or x >= y", "(OPERATOR_OR:Or (OPERATOR_OR:Or (OPERATOR_NE:<> ID:x ID:y) (OPERATOR_LET:<= ID:x ID:y)) (OPERATOR_GET:>= ID:x ID:y))", ""},
    {"x & Hello", "(AUX_SYMBOL_AND:& ID:x ID:Hello)", ""},
    {"({1, 2}) & x",
     "(AUX_SYMBOL_AND:& (AUX_SYMBOL_LPARENTHESIS:( (AUX_SYMBOL_LBRACE:{ (AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY DEC_INT:1) "
     "(AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY DEC_INT:2))) ID:x)",
     ""},
    {"()", "(AUX_SYMBOL_LPARENTHESIS:( ERR)", "Error 2:3:1:5:0:\n"},
    {"x + {1}", "(OPERATOR_ADD:+ ID:x ERR)", "Error 2:3:1:8:0:\n"},
    {"(x + y", "(AUX_SYMBOL_LPARENTHESIS:( (OPERATOR_ADD:+ ID:x ID:y))", "Error 2:10:1:10:67:AUX_SYMBOL_RPARENTHESIS\n"},
    // references
    {"f()", "(ID:f AUX_SYMBOL_LPARENTHESIS:()", ""},
    {"f(1, x + 2)", "(ID:f (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1 (OPERATOR_ADD:+ ID:x DEC_INT:2)))", ""},
    {"f((1))", "(ID:f (AUX_SYMBOL_LPARENTHESIS:( (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1)))", ""},
    {"a.b.c", "(ID:a (ID:b ID:c))", ""},
    {"a.b[1][2]", "(ID:a (ID:b (AUX_SYMBOL_LBRACKET:[ DEC_INT:1) (AUX_SYMBOL_LBRACKET:[ DEC_INT:2)))", ""},
    {"m[i][j + 1]", "(ID:m (AUX_SYMBOL_LBRACKET:[ ID:i) (AUX_SYMBOL_LBRACKET:[ (OPERATOR_ADD:+ ID:j DEC_INT:1)))", ""},
    {"m[{1}]", "(ID:m (AUX_SYMBOL_LBRACKET:[ (AUX_SYMBOL_LBRACE:{ (AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY DEC_INT:1))))", ""},
    {"a 5", "ERR", "Error 2:3:1:4:0:\n"},
    {"m[1, 2]", "(ID:m (AUX_SYMBOL_LBRACKET:[ DEC_INT:1))", "Error 2:10:1:7:69:AUX_SYMBOL_RBRACKET\n"},
    {"f(1,)", "(ID:f (AUX_SYMBOL_LPARENTHESIS:( DEC_INT:1 ERR))", "Error 2:3:1:8:0:\n"},
    {"m[]", "(ID:m (AUX_SYMBOL_LBRACKET:[ ERR))", "Error 2:3:1:6:0:\n"},
    // literals and tables
    {"True + false + NULL", "(OPERATOR_ADD:+ (OPERATOR_ADD:+ CONST_TRUE:True CONST_FALSE:false) CONST_NULL:NULL)", ""},
    {"&H1F + &h1f", "(OPERATOR_ADD:+ HEX_INT:&H1F HEX_INT:&h1f)", ""},
    {"1.5E-3 + .5 + 2e10", "(OPERATOR_ADD:+ (OPERATOR_ADD:+ FLOAT:1.5E-3 FLOAT:.5) FLOAT:2e10)", ""},
    {"\"a\"\"b\" & \"a\\\"b\"", "(AUX_SYMBOL_AND:& STRING:\"a\"\"b\" STRING:\"a\\\"b\")", ""},
    {"{x: 1, 2: y}",
     "(AUX_SYMBOL_LBRACE:{ (AUX_TOKEN_TABLE_ITEM:AUX_TOKEN_TABLE_ITEM ID:x DEC_INT:1) (AUX_TOKEN_TABLE_ITEM:AUX_TOKEN_TABLE_ITEM DEC_INT:2 ID:y))", ""},
    {"{x: {1}, y + 1}",
     "(AUX_SYMBOL_LBRACE:{ (AUX_TOKEN_TABLE_ITEM:AUX_TOKEN_TABLE_ITEM ID:x (AUX_SYMBOL_LBRACE:{ "
     "(AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY DEC_INT:1))) "
     "(AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY (OPERATOR_ADD:+ ID:y DEC_INT:1)))",
     ""},
    {"{True: Null, \"s\": 1.5}",
     "(AUX_SYMBOL_LBRACE:{ (AUX_TOKEN_TABLE_ITEM:AUX_TOKEN_TABLE_ITEM CONST_TRUE:True CONST_NULL:Null) "
     "(AUX_TOKEN_TABLE_ITEM:AUX_TOKEN_TABLE_ITEM STRING:\"s\" FLOAT:1.5))",
     ""},
    {"{1 = 1}", "(AUX_SYMBOL_LBRACE:{ (AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY (OPERATOR_EQU:= DEC_INT:1 DEC_INT:1)))", ""},
    {"{}", "(AUX_SYMBOL_LBRACE:{ ERR)", "Error 2:3:1:5:0:\n"},
    {"{1,}", "(AUX_SYMBOL_LBRACE:{ (AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY DEC_INT:1) ERR)", "Error 2:3:1:7:0:\n"},
    {"{1 2}", "(AUX_SYMBOL_LBRACE:{ ERR)", "Error 2:3:1:5:0:\n"},
};
// &H prefixes work in either case, and floats may start with a dot or carry an exponent. Strings
// keep doubled quotes and backslash-quotes verbatim. Keyed and unkeyed table items may mix, and an
// item written 1 = 1 is an unkeyed comparison. A table can stand inside parentheses or an index,
// but not as a bare operand of +. An empty table, a trailing comma, or two items without a comma
// are reported.
INSTANTIATE_TEST_SUITE_P(Values, Expressions, ::testing::ValuesIn(kExpressionCases));

// Lexical rules and the lexer's error rows.
const Case kLexerCases[] = {
    {"DOX\nDo1\nDo_\n", "(<invalid>:nil CALL(DOX) CALL(Do1) CALL(Do_))", ""},
    {"endscript\n", "STATEMENT_ENDSCRIPT:endscript", ""},
    {"End Script\n", "ERR", "Error 2:3:1:0:0:\n"},
    {"x = &HG\n", "(<invalid>:nil (OPERATOR_EQU:= ID:x ERR) CALL(HG))", "Error 2:3:1:4:0:\n"},
    {"x = a.5\n", "(OPERATOR_EQU:= ID:x ERR)", "Error 2:3:1:4:0:\n"},
    {"x = 12abc\n", "(<invalid>:nil (OPERATOR_EQU:= ID:x DEC_INT:12) CALL(abc))", "Error 2:3:1:6:0:\n"},
    {"x = 1 _\n+ 2\n", "(OPERATOR_EQU:= ID:x (OPERATOR_ADD:+ DEC_INT:1 DEC_INT:2))", ""},
    {"_x = 1\n", "(OPERATOR_EQU:= ID:_x DEC_INT:1)", ""},
    {"x = 1 ' note\n", "(OPERATOR_EQU:= ID:x DEC_INT:1)", ""},
    {"x = 1 // note\n", "(OPERATOR_EQU:= ID:x DEC_INT:1)", ""},
    {"x = 1 /* a\nb */ + 2\n", "(OPERATOR_EQU:= ID:x (OPERATOR_ADD:+ DEC_INT:1 DEC_INT:2))", ""},
    {"x = \"a\\\"\n", "(OPERATOR_EQU:= ID:x STRING:\"a\\\")", ""},
    {"x = \"a\\\"\"\n", "(OPERATOR_EQU:= ID:x STRING:\"a\\\"\")", ""},
    {"x = \"a\\\"\" b\"\n", "(OPERATOR_EQU:= ID:x STRING:\"a\\\"\" b\")", ""},
    {"\xE4\xB8\xAD\xE6\x96\x87 = 1\n", "(OPERATOR_EQU:= ID:\xE4\xB8\xAD\xE6\x96\x87 DEC_INT:1)", ""},
    // clang-format off
    {"\xEF\xBB\xBF" "abc = 1\n", "(OPERATOR_EQU:= ID:\xEF\xBB\xBF" "abc DEC_INT:1)", ""},
    // clang-format on
    // a keyword followed by a byte of 0x81 to 0xFE is a name, even where
    // that byte cannot go on with the name
    {"Do\xC3\xA9 = 1\n", "(OPERATOR_EQU:= ID:Do DEC_INT:1)", "Error 1:1:1:2:0:\n"},
    // backslash, quote and two more quotes before the line end: the quotes pair up
    {"x = \"a\\\"\"\"\n", "(OPERATOR_EQU:= ID:x STRING:\"a\\\"\"\")", ""},
    // an even run of backslashes before a closing quote is read in pairs; an
    // odd run, or one before a doubled quote, as before
    {"KeyPress \"\\\\\", 1\n", "(STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:KeyPress (AUX_SYMBOL_LPARENTHESIS:AUX_SYMBOL_LPARENTHESIS STRING:\"\\\\\" DEC_INT:1)))", ""},
    {"KeyGroup \"Ctrl+\\\\\" : x = \"C:\\\\\\\\\" & \"a\"\n", "(<invalid>:nil (STATEMENT_SIMPLE_CALL:STATEMENT_SIMPLE_CALL (ID:KeyGroup (AUX_SYMBOL_LPARENTHESIS:AUX_SYMBOL_LPARENTHESIS STRING:\"Ctrl+\\\\\"))) (OPERATOR_EQU:= ID:x (AUX_SYMBOL_AND:& STRING:\"C:\\\\\\\\\" STRING:\"a\")))", ""},
    {"x = \"\\\\\\\"b\"\n", "(OPERATOR_EQU:= ID:x STRING:\"\\\\\\\"b\")", ""},
    {"x = \"\\\\\"\"b\"\n", "(OPERATOR_EQU:= ID:x STRING:\"\\\\\"\"b\")", ""},
    // lexer error rows: type, line and position, and what is dropped
    {"!", "NULL", "Error 1:1:1:0:0:\n"},
    {"\n\n!", "NULL", "Error 1:1:3:1:0:\n"},
    {"a!b\n", "CALL(a)", "Error 1:1:1:1:0:\n"},
    {"x = 1 _ a\n", "(OPERATOR_EQU:= ID:x DEC_INT:1)", "Error 1:3:1:8:0:\n"},
    {"x = \"abc\n", "(OPERATOR_EQU:= ID:x ERR)", "Error 1:3:1:8:0:\nError 2:3:2:0:0:\n"},
    {"x = \"abc\\\ny\n", "(<invalid>:nil (OPERATOR_EQU:= ID:x ERR) CALL(y))", "Error 1:3:1:9:0:\nError 2:3:1:9:0:\n"},
    {"x = 12. \n", "(OPERATOR_EQU:= ID:x ERR)", "Error 1:5:1:7:0:\nError 2:3:1:8:0:\n"},
    {"x = 12Ea\n", "(OPERATOR_EQU:= ID:x ERR)", "Error 1:5:1:7:0:\nError 2:3:1:8:0:\n"},
    {"x = caf\xC3\xA9\n", "(OPERATOR_EQU:= ID:x ID:caf)", "Error 1:1:1:7:0:\n"},
    // clang-format off
    {"x = a\xE0" "A\n", "(OPERATOR_EQU:= ID:x ID:A)", "Error 1:3:1:5:0:\n"},
    {"x = a\xE0\x80" "A\n", "(OPERATOR_EQU:= ID:x ID:A)", "Error 1:6:1:5:0:\n"},
    // clang-format on
    {"x = 1 /* abc", "(OPERATOR_EQU:= ID:x DEC_INT:1)", "Error 1:1:1:12:0:\nError 2:3:1:0:0:\n"},
};
INSTANTIATE_TEST_SUITE_P(Lexer, CompileModeTrees, ::testing::ValuesIn(kLexerCases));

class LineModeTrees : public ::testing::TestWithParam<Case>
{
};

TEST_P(LineModeTrees, TreeAndErrors)
{
    const Case &c = GetParam();
    // Same row shape as compile mode with only the mode changed, so Expand's EOL and ERR
    // shorthands carry most of the expected trees.
    ParseOutcome r = ParseText(c.text, RV_PARSE_LINE);
    EXPECT_EQ(r.tree, Expand(c.tree));
    EXPECT_EQ(r.errors, c.errors);
}

// Every line tree ends with the separator node that EOL expands to, so even one statement sits
// under a nil root. A colon between statements becomes its own separator node, while a trailing
// colon, a doubled colon or a colon before a comment adds none. Block pieces such as Do, Loop
// Until, Wend, Next, Case and End If parse alone. Here Step wraps the To node instead of sitting
// under it. Without a final line end the whole tree is ERR.
const Case kLineCases[] = {
    {"\n", "EOL", ""},
    {"' note\n", "(<invalid>:nil (STATEMENT_COMMENT:STATEMENT_COMMENT COMMENT:' note) EOL)", ""},
    {"x = 1 ' note\n",
     "(<invalid>:nil (OPERATOR_EQU:= ID:x DEC_INT:1) (STATEMENT_COMMENT:STATEMENT_COMMENT COMMENT:' note) EOL)", ""},
    {"a : b\n", "(<invalid>:nil CALL(a) (AUX_TOKEN_SENTENCE_SEPARATOR:AUX_TOKEN_SENTENCE_SEPARATOR AUX_SYMBOL_COLON::) CALL(b) EOL)", ""},
    {"a :\n", "(<invalid>:nil CALL(a) EOL)", ""},
    {"a :: b\n", "(<invalid>:nil CALL(a) (AUX_TOKEN_SENTENCE_SEPARATOR:AUX_TOKEN_SENTENCE_SEPARATOR AUX_SYMBOL_COLON::) CALL(b) EOL)", ""},
    {"a : ' note\n", "(<invalid>:nil CALL(a) (STATEMENT_COMMENT:STATEMENT_COMMENT COMMENT:' note) EOL)", ""},
    {"Do\n", "(<invalid>:nil STATEMENT_DO:Do EOL)", ""},
    {"Do While x\n", "(<invalid>:nil (STATEMENT_DO_CONDITION:STATEMENT_DO_CONDITION ID:x) EOL)", ""},
    {"Loop Until x\n",
     "(<invalid>:nil (STATEMENT_LOOP_CONDITION:STATEMENT_LOOP_CONDITION (STATEMENT_UNTIL:Until ID:x)) EOL)", ""},
    {"While x > 0\n", "(<invalid>:nil (STATEMENT_WHILE:While (OPERATOR_GT:> ID:x DEC_INT:0)) EOL)", ""},
    {"Wend\n", "(<invalid>:nil STATEMENT_WEND:Wend EOL)", ""},
    {"For i = 1 To 10\n", "(<invalid>:nil (STATEMENT_TO:To ID:i DEC_INT:1 DEC_INT:10) EOL)", ""},
    {"For i = 1 To 10 Step 2\n",
     "(<invalid>:nil (STATEMENT_STEP:Step (STATEMENT_TO:To ID:i DEC_INT:1 DEC_INT:10) DEC_INT:2) EOL)", ""},
    {"For Each k, v In t\n", "(<invalid>:nil (STATEMENT_IN:In (AUX_SYMBOL_COMMA:, ID:k ID:v) ID:t) EOL)", ""},
    {"For x\n", "(<invalid>:nil (STATEMENT_FOR:For ID:x) EOL)", ""},
    {"Next\n", "(<invalid>:nil STATEMENT_NEXT:Next EOL)", ""},
    {"Next i\n", "(<invalid>:nil STATEMENT_NEXT:Next EOL)", "Error 2:9:1:5:81:STATEMENT_END\n"},
    {"If x Then\n", "(<invalid>:nil (STATEMENT_IF:If ID:x) EOL)", ""},
    {"If x Then a : b Else c\n",
     "(<invalid>:nil (STATEMENT_IF:If ID:x CALL(a) (AUX_TOKEN_SENTENCE_SEPARATOR:AUX_TOKEN_SENTENCE_SEPARATOR AUX_SYMBOL_COLON::) "
     "CALL(b) (STATEMENT_ELSE:Else CALL(c))) EOL)",
     ""},
    {"If c Then Else d\n", "(<invalid>:nil (STATEMENT_IF:If ID:c (STATEMENT_ELSE:Else CALL(d))) EOL)", ""},
    {"If c Then Else\n", "(<invalid>:nil (STATEMENT_IF:If ID:c STATEMENT_ELSE:Else) EOL)", ""},
    {"If c Then a : Else b\n", "(<invalid>:nil (STATEMENT_IF:If ID:c CALL(a) (STATEMENT_ELSE:Else CALL(b))) EOL)", ""},
    // the Else run after a colon or Then: its length and the token after it decide
    {"a : Else\n",
     "(<invalid>:nil CALL(a) (AUX_TOKEN_SENTENCE_SEPARATOR:AUX_TOKEN_SENTENCE_SEPARATOR AUX_SYMBOL_COLON::) STATEMENT_ELSE:Else EOL)", ""},
    {"If c Then Else Else d\n",
     "(<invalid>:nil (STATEMENT_IF:If ID:c STATEMENT_ELSE:Else (STATEMENT_ELSE:Else CALL(d))) EOL)", ""},
    {"If c Then a Else\n", "(<invalid>:nil (STATEMENT_IF:If ID:c CALL(a) (STATEMENT_ELSE:Else ERR)) EOL)",
     "Error 2:3:1:16:0:\n"},
    {"ElseIf y Then\n", "(<invalid>:nil (STATEMENT_ELSEIF:ElseIf ID:y) EOL)", ""},
    {"Else\n", "(<invalid>:nil STATEMENT_ELSE:Else EOL)", ""},
    {"Select Case x\n", "(<invalid>:nil (STATEMENT_SELECT:Select ID:x) EOL)", ""},
    {"Case 1, 2, 3\n", "(<invalid>:nil (STATEMENT_CASE:Case DEC_INT:1 DEC_INT:2 DEC_INT:3) EOL)", ""},
    {"Case Else\n", "(<invalid>:nil (STATEMENT_CASE:Case CLAUSE_CASE_ELSE:CLAUSE_CASE_ELSE) EOL)", ""},
    {"Sub f(a, b)\n",
     "(<invalid>:nil (STATEMENT_SUB:Sub ID:f (AUX_TOKEN_ARGUMENT_LIST:AUX_TOKEN_ARGUMENT_LIST ID:a ID:b)) EOL)", ""},
    {"End If\n", "(<invalid>:nil STATEMENT_END_IF:STATEMENT_END_IF EOL)", ""},
    {"End Function\n", "(<invalid>:nil STATEMENT_END_FUNCTION:STATEMENT_END_FUNCTION EOL)", ""},
    {"m[1] = 5\n", "(<invalid>:nil (OPERATOR_EQU:= (ID:m (AUX_SYMBOL_LBRACKET:[ DEC_INT:1)) DEC_INT:5) EOL)", ""},
    {"m[1] 5\n", "(<invalid>:nil ERR EOL)", "Error 2:3:1:0:0:\n"},
    {"Do x\n", "(<invalid>:nil ERR EOL)", "Error 2:3:1:0:0:\n"},
    {"x = 1", "ERR", "Error 2:1:1:0:0:\n"},
    {"a", "ERR", "Error 2:1:1:0:0:\n"},
    {"If c Then Else", "ERR", "Error 2:1:1:0:0:\n"},
    {": Else\n", "ERR", "Error 2:1:1:0:0:\n"},
    // only the first line is parsed; the lexer still reads the rest
    {"x = 1\ny z !\n", "(<invalid>:nil (OPERATOR_EQU:= ID:x DEC_INT:1) EOL)", "Error 1:1:2:5:0:\n"},
    // GBK names, and the line-mode rows of the lexer's error table
    {"\xD6\xD0 = 1\n", "(<invalid>:nil (OPERATOR_EQU:= ID:\xD6\xD0 DEC_INT:1) EOL)", ""},
    {"x = a\x81 b\n", "(<invalid>:nil (OPERATOR_EQU:= ID:x ERR) EOL)", "Error 1:1:1:6:0:\nError 2:3:1:8:0:\n"},
    {"x = a\xE0 \n", "(<invalid>:nil (OPERATOR_EQU:= ID:x ERR) EOL)", "Error 1:3:1:5:0:\nError 2:3:1:7:0:\n"},
};
INSTANTIATE_TEST_SUITE_P(Lines, LineModeTrees, ::testing::ValuesIn(kLineCases));

} // namespace
