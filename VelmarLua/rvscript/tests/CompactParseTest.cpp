// The compilers' compact parse against the whole parse on texts that stress
// what it does differently: tokens pulled as needed and reused, a node factory
// per top-level statement, the statements inside blocks made compact one at a
// time, syntax error lines held back behind lexical ones.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrontEndHelpers.h"
#include "SyntaxTree.h"

namespace
{

// ParseText compares both parses in compile mode and reports a difference in
// the error lines.
void ExpectSameParse(const std::string &text)
{
    ParseOutcome r = ParseText(text, RV_PARSE_COMPILE);
    EXPECT_EQ(r.errors.find("compact parse differs"), std::string::npos) << r.errors;
}

TEST(CompactParse, LexicalLinesStillComeFirst)
{
    // A syntax error on line 1, lexical errors on lines 2 and 3.
    ParseOutcome r = ParseText("x = = 1\ny = 1 ! 2\nz = 3 ? 4\n", RV_PARSE_COMPILE);
    EXPECT_EQ(r.errors, "Error 1:1:2:7:0:\nError 1:1:3:7:0:\nError 2:3:1:4:0:\n"
                        "Error 2:3:2:9:0:\nError 2:3:3:9:0:\n");
}

TEST(CompactParse, SameTreesAndLinesAsTheWholeParse)
{
    const char *const texts[] = {
        "",
        "\n\n\n",
        "KeyPress 65, 1\n",
        "KeyPress(65, 1)\nKeyPress 65, 1 : Delay 20 ' wait\n",
        "Dim a = 1, b(2, 3), c = {1, 2: \"x\"}\n",
        "If a Then\nKeyPress(65, 1)\nb.c.d 1\n",
        "If a Then KeyPress 1 Else KeyPress 2\nIf b Then\nc\nElseIf d Then\ne\nElse\nf\nEnd If\n",
        "Sub s\nx = 1\n",
        "Sub s(a, b)\nx = a\nEnd Sub\nFunction f(x)\nf = x ^ 2\nEnd Function\ns 1, 2\n",
        // Routine bodies are made compact statement by statement.
        "Sub s\n\nx = 1\n\ny = = 2\nIf a Then\nb\nEnd If\nEnd Sub\nz = 1\n",
        "Function f(a)\nf = a\nEnd Sub\ng = 1\n",
        "Sub a\nEnd Sub\nSub b\nx : y\nEnd Sub : z\n",
        "Sub a\nx = 1\nSub b\nEnd Sub\n",
        "Sub a(\nx = 1\nEnd Sub\n",
        "Select Case x\nCase 1, 2\ny\nCase Else\nz\nEnd Select\n",
        "For i = 1 To 10 Step 2\nNext\nFor Each k, v In t\nNext\nFor x\nNext\n",
        "Do While a\nLoop\nDo\nLoop Until b\nWhile c\nWend\n",
        "a\nb\nNext\nc\nd\n",
        "x = 1 y = 2\nEnd Script\n",
        "x = 1",
        "x = \"unterminated\ny = 2\n",
        "/* a\nb */ x = 1 _\n+ 2\n",
        "Rem L\nGoto L\nExit Do\nEndScript\nRandomize\nImport \"a.lua\"\nCall f(1)\n",
    };
    for (const char *text : texts)
        ExpectSameParse(text);
}

TEST(CompactParse, ManyStatementsReuseTokensAndNodes)
{
    // Enough statements for many factory pools, with trial parses, rewrites
    // and error recovery mixed in.
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        std::string n = std::to_string(i);
        switch (i % 6) {
        case 0:
            text += "KeyPress(" + n + ", 1)\n";
            break;
        case 1:
            text += "MoveTo " + n + ", y\nDelay 20\n";
            break;
        case 2:
            text += "If x" + n + " Then\n  a.b.c " + n + "\nElse\n  x = {1, 2}\nEnd If\n";
            break;
        case 3:
            text += "Sub s" + n + "(a)\n  Select Case a\n  Case 1\n    a = a + 1\n  End Select\nEnd Sub\n";
            break;
        case 4:
            text += "x = = " + n + "\n";
            break;
        default:
            text += "y = 1 ! " + n + "\n";
            break;
        }
    }
    ExpectSameParse(text);
}

TEST(CompactParse, BlockStatementsOfEveryShape)
{
    // Bodies long enough for several factory pools, statements of every kind
    // in them, blocks inside blocks, and errors inside the bodies.
    std::string body;
    for (int i = 0; i < 400; ++i) {
        std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            body += "KeyPress(" + n + ", 1)\n";
            break;
        case 1:
            body += "MoveTo " + n + ", y : Delay 20\n";
            break;
        case 2:
            body += "If x" + n + " Then\n a.b " + n + "\nElseIf y Then\n z = {1}\nElse\n w\nEnd If\n";
            break;
        case 3:
            body += "For Each k In t\n Do\n  x = x + " + n + "\n Loop Until x\nNext\n";
            break;
        default:
            body += "x = = " + n + "\ny = 1 ! 2\n";
            break;
        }
    }
    const std::string shapes[] = {
        "If a Then\n" + body + "End If\n",
        "If a Then\n" + body + "ElseIf b Then\n" + body + "Else\n" + body + "End If\n",
        "For i = 1 To 2 Step 1\n" + body + "Next\n",
        "For Each k, v In t\n" + body + "Next\n",
        "For x\n" + body + "Next\n",
        "Do While a\n" + body + "Loop\n",
        "Do\n" + body + "Loop Until a\n",
        "Do\n" + body + "Loop\n",
        "While a\n" + body + "Wend\n",
        "Select Case x\nCase 1, 2\n" + body + "Case Else\n" + body + "End Select\n",
        "Sub s\nWhile a\nIf b Then\n" + body + "End If\nWend\nEnd Sub\ns\n",
        // Blocks left open, or closed by the wrong end.
        "If a Then\n" + body,
        "While a\n" + body + "Next\nx = 1\n",
        "Do\n" + body + "End If\nLoop\n",
    };
    for (const std::string &text : shapes)
        ExpectSameParse(text);
}

// Block shapes where a statement made compact early could still be needed:
// trial parses that fail, recovery that reads back, blocks in blocks.
TEST(CompactParse, RiskyBlockShapes)
{
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "KeyPress " + std::to_string(i) + ", 1\n";
    std::string deep = lines;
    for (int i = 0; i < 12; ++i)
        deep = i % 3 == 0   ? "If a Then\n" + deep + "End If\n"
               : i % 3 == 1 ? "Do\n" + deep + "Loop Until b\n"
                            : "For Each k In t\n" + deep + "Next\n";
    const std::string shapes[] = {
        // Recovery inside a block, and statements after the error.
        "While a\n" + lines + "x = = 1\ny = (2\nz = 3 ! 4\nf(\n" + lines + "Wend\n",
        "For i = 1 To 2\n" + lines + "Next\n" + lines + "Next\n",
        // Left open at the end of input, at every depth.
        "Do\n" + lines + "While a\n" + lines,
        "Select Case x\nCase 1\n" + lines,
        // Line-mode If inside blocks; an If block left open falls to the line
        // form after its trial parse has read all the rest.
        "Do While a\nIf x Then a : b\nIf x Then c Else d : e\n" + lines + "Loop\n",
        "While a\nIf b Then\n" + lines + "Wend\nx = 1\n",
        "If a Then\n" + lines + "If b Then\n" + lines + "End If\n" + lines + "Else\nIf c Then x\n" + lines,
        // Blocks several deep, closed and not.
        deep,
        deep.substr(0, deep.size() - 12),
        // Select with only Case Else, and with no case at all.
        "Select Case x\nCase Else\n" + lines + "End Select\n",
        "Select Case x\n\nEnd Select\n" + lines,
        "For Each k, v In t\n" + lines + "Exit For\nNext\n",
        "Do\n" + lines + "Exit Do\nDo While b\nExit Do\nLoop\nLoop Until a\n",
        // Empty statements, separators, made nodes and memoized calls.
        "If a Then\n\n:\n" + lines + "Dim d = {1, 2: \"x\"}, e(3)\na.b.c 1\nx = f(1)(2)\n: :\nEnd If\n",
        "Sub s\nIf a Then\n" + lines + "End If\nWhile b\n" + lines + "Wend\nEnd Sub\ns\n",
    };
    for (const std::string &text : shapes)
        ExpectSameParse(text);
}

// Case and ElseIf clauses are made compact one at a time too: long runs of
// them, clauses with no statement or several conditions, errors in a
// clause's head and body, and clauses cut off by the end of input.
TEST(CompactParse, RiskyClauseShapes)
{
    std::string cases, elseIfs, mixed;
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        cases += "Case " + n + "\nKeyPress " + n + ", 1\n";
        elseIfs += "ElseIf x = " + n + " Then\nKeyPress " + n + ", 1\n";
        switch (i % 6) {
        case 0:
            mixed += "Case " + n + ", y, z + 1\n";
            break;
        case 1:
            mixed += "Case " + n + "\n: :\n";
            break;
        case 2:
            mixed += "Case " + n + "\nIf a Then\nb\nElseIf c Then\nd\nEnd If\nSelect Case y\nCase 1\nz\nEnd Select\n";
            break;
        case 3:
            mixed += "Case " + n + " : KeyPress 1, 1 : Delay 2\n";
            break;
        case 4:
            mixed += "Case " + n + "\nWhile a\nb\nWend\nFor i = 1 To 2\nNext\n";
            break;
        default:
            mixed += "Case " + n + "\n";
            break;
        }
    }
    const std::string shapes[] = {
        "Select Case x\n" + cases + "End Select\n",
        "Select Case x\n" + cases + "Case Else\nz\nEnd Select\nKeyPress 1, 1\n",
        "Select Case x\n" + mixed + "Case Else\nEnd Select\n",
        "If x = -1 Then\nKeyPress 1, 1\n" + elseIfs + "End If\n",
        "If x = -1 Then\n" + elseIfs + "Else\nz\nEnd If\ny = 2\n",
        "If a Then\nElseIf b\nElseIf c Then\n" + elseIfs + "ElseIf d Then\nElse\nEnd If\n",
        // Clauses inside clauses, inside a routine and a loop.
        "Sub s\nWhile a\nSelect Case x\n" + cases + "Case 0\nIf a Then\n" + elseIfs +
            "End If\nEnd Select\nWend\nEnd Sub\ns\n",
        // Errors in a clause's head and in its statements.
        "Select Case x\n" + cases + "Case 1 2\ny\nCase ,\nCase (1\nz\nCase 3\nx = = 1\nf(\n" + cases +
            "End Select\n",
        "Select Case x\n" + cases + "Case 4\nEnd If\nCase 5\nWend\n" + cases + "End Select\nz = 1\n",
        "Select Case x\n" + cases + "Case Else\ny\n" + cases + "End Select\n",
        // An error in a clause makes the If's trial parse fail after reading
        // every clause; the line form then reads them again.
        "If x = -1 Then\n" + elseIfs + "ElseIf y Then\nx = = 1\n" + elseIfs + "End If\n",
        "If x = -1 Then\n" + elseIfs + "ElseIf = 1 Then\n" + elseIfs + "End If\n",
        "While a\nIf x Then\n" + elseIfs + "Wend\nz = 1\n",
        "If a Then If b Then : x : ElseIf c Then : y : Else : z : End If\n",
        // Cut off by the end of input: in a clause's statements, in its head,
        // before its line break, and at every depth.
        "Select Case x\n" + cases,
        "Select Case x\n" + cases + "Case 5",
        "Select Case x\n" + cases + "Case 5, ",
        "Select Case x\n" + cases + "Case 5\nKeyPress 1, 1",
        "If x = -1 Then\n" + elseIfs,
        "If x = -1 Then\n" + elseIfs + "ElseIf x = 1",
        "If x = -1 Then\n" + elseIfs + "ElseIf x = 1 Then",
        "Do\nSelect Case x\n" + cases + "Case 9\nIf a Then\n" + elseIfs,
    };
    for (const std::string &text : shapes)
        ExpectSameParse(text);
}

// Scripts made of random blocks, clauses and statements, with lines dropped,
// doubled or replaced by broken ones, and cut off anywhere.
TEST(CompactParse, RandomScriptsMatchTheWholeParse)
{
    std::mt19937 random(20261213);
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    const char *const simple[] = {"KeyPress 65, 1", "MoveTo 1, 2 : Delay 3", "x = x + 1", "a.b.c 1",
                                  "Dim d = {1, 2: \"s\"}", "If a Then b Else c", "Exit Do", ""};
    const char *const broken[] = {"x = = 1", "Case", "Case Else", "ElseIf", "End", "End If", "End Select",
                                  "Next", "f(", "y = 1 ! 2", "Select Case", "Else"};
    std::function<void(std::vector<std::string> &, int)> block = [&](std::vector<std::string> &lines,
                                                                     int depth) {
        size_t kind = depth > 2 || lines.size() > 300 ? 0 : pick(7);
        auto body = [&] {
            for (size_t n = pick(3); n > 0; --n)
                block(lines, depth + 1);
        };
        switch (kind) {
        case 1:
        case 2:
            lines.push_back("If x = " + std::to_string(depth) + " Then");
            body();
            for (size_t n = pick(12); n > 0; --n) {
                lines.push_back(pick(4) == 0 ? "ElseIf y" : "ElseIf y = " + std::to_string(n) + " Then");
                body();
            }
            if (pick(2) == 0) {
                lines.push_back("Else");
                body();
            }
            lines.push_back("End If");
            break;
        case 3:
        case 4:
            lines.push_back("Select Case x");
            for (size_t n = pick(12); n > 0; --n) {
                lines.push_back(pick(3) == 0 ? "Case " + std::to_string(n) + ", z" : "Case " + std::to_string(n));
                body();
            }
            if (pick(2) == 0) {
                lines.push_back("Case Else");
                body();
            }
            lines.push_back("End Select");
            break;
        case 5:
            lines.push_back("While a");
            body();
            lines.push_back("Wend");
            break;
        case 6:
            lines.push_back("For i = 1 To 2");
            body();
            lines.push_back("Next");
            break;
        default:
            lines.push_back(simple[pick(sizeof simple / sizeof *simple)]);
            break;
        }
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        for (size_t n = 1 + pick(4); n > 0; --n)
            block(lines, 0);
        std::string text;
        for (const std::string &line : lines) {
            size_t change = pick(40);
            if (change == 0)
                continue;
            text += (change == 1 ? broken[pick(sizeof broken / sizeof *broken)] : line) + "\n";
            if (change == 2)
                text += line + "\n";
        }
        if (pick(3) == 0)
            text.resize(pick(text.size() + 1));
        ParseOutcome r = ParseText(text, RV_PARSE_COMPILE);
        EXPECT_EQ(r.errors.find("compact parse differs"), std::string::npos) << r.errors;
    }
}

TEST(CompactParse, NestingPastTheBound)
{
    std::string deep;
    for (int i = 0; i < 3500; ++i)
        deep += "(";
    ExpectSameParse("a = 1\nx = " + deep + "1\nb = 2\n");
    std::string loops;
    for (int i = 0; i < 1600; ++i)
        loops += "Do\n";
    ExpectSameParse("a = 1\n" + loops + "b = 2\n");
}

TEST(CompactParse, BoundStopsTheParseWithoutErrorLines)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "KeyPress 65, 1 ! x\n";
    SetCompactParseBound(1u << 20);
    ParseOutcome stopped = ParseText(text, RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    EXPECT_TRUE(CompactParseExceededBound());
    EXPECT_EQ(stopped.tree, "NULL");
    EXPECT_EQ(stopped.errors, "");

    // Under the bound the same parse has its lines; the flag is per parse.
    SetCompactParseBound(static_cast<size_t>(-1));
    ParseOutcome whole = ParseText(text.substr(0, 19 * 100), RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    EXPECT_FALSE(CompactParseExceededBound());
    EXPECT_EQ(whole.errors.rfind("Error 1:1:1:15:0:\n", 0), 0u);
    EXPECT_NE(whole.errors.find("Error 1:1:100:16:0:\n"), std::string::npos);
}

// A block is held a statement at a time: one long block passes a bound that
// only a much longer one goes over.
TEST(CompactParse, OneBlockIsBoundByItsRealSize)
{
    auto block = [](int lines) {
        std::string text = "If x = 1 Then\n";
        for (int i = 0; i < lines; ++i)
            text += "KeyPress 65, 1\n";
        return text + "End If\n";
    };
    std::string text = block(6000);
    ParseOutcome unbound = ParseText(text, RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    SetCompactParseBound(32u << 20);
    ParseOutcome bound = ParseText(text, RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    EXPECT_FALSE(CompactParseExceededBound());
    EXPECT_EQ(bound.tree, unbound.tree);
    EXPECT_EQ(bound.errors, "");

    ParseOutcome large = ParseText(block(200000), RV_PARSE_COMPILE | RV_PARSE_COMPACT);
    EXPECT_TRUE(CompactParseExceededBound());
    EXPECT_EQ(large.tree, "NULL");
    SetCompactParseBound(static_cast<size_t>(-1));
}

// Wherever the bound stops a parse (in a trial parse over a block, or while
// the block's tree is built from tokens already pulled, in a statement or a
// clause), it stops cleanly.
TEST(CompactParse, BoundStopsBlocksAnywhere)
{
    std::string body, cases, elseIfs;
    for (int i = 0; i < 2000; ++i) {
        const char *line = i % 3 == 0 ? "KeyPress 65, 1\n" : i % 3 == 1 ? "While b\nx = x + 1 ! 2\nWend\n"
                                                                        : "y = = 1\n";
        body += line;
        cases += "Case " + std::to_string(i) + "\n" + line;
        elseIfs += "ElseIf x = " + std::to_string(i) + " Then\n" + line;
    }
    const std::string texts[] = {
        "If a Then\n" + body + "End If\nz = 1\n",
        "Select Case x\n" + cases + "End Select\nz = 1\n",
        "If a Then\n" + elseIfs + "End If\nz = 1\n",
    };
    for (const std::string &text : texts) {
        int stopped = 0;
        for (size_t kb = 64; kb <= 8192; kb *= 2) {
            SetCompactParseBound(kb << 10);
            ParseOutcome r = ParseText(text, RV_PARSE_COMPILE | RV_PARSE_COMPACT);
            if (CompactParseExceededBound()) {
                ++stopped;
                EXPECT_EQ(r.tree, "NULL") << kb;
                EXPECT_EQ(r.errors, "") << kb;
            }
        }
        EXPECT_GT(stopped, 0) << text.substr(0, 40);
    }
    SetCompactParseBound(static_cast<size_t>(-1));
}

} // namespace
