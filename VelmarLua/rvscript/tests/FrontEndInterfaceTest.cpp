// The front end's outside: contexts, modes, flags, node fields, source text,
// the token-name table and the nesting bound.
#include <string>

#include <gtest/gtest.h>

#include "FrontEndHelpers.h"
#include "SyntaxTree.h"

namespace
{

// Child and Text call through the node's own function slots, which in the ANTLR3 C runtime take
// the node as their first argument. getChild hands back an untyped pointer, so the cast restores
// the tree type. The index is zero-based, so tests first assert the context before walking down.
pANTLR3_BASE_TREE Child(pANTLR3_BASE_TREE node, ANTLR3_UINT32 i)
{
    return static_cast<pANTLR3_BASE_TREE>(node->getChild(node, i));
}

std::string Text(pANTLR3_BASE_TREE node)
{
    // Copies exactly len bytes from the runtime string, so the result does not depend on a
    // terminator. Node text such as "nil" or "<missing STRING>" comes back exactly as the printer
    // shows it.
    pANTLR3_STRING s = node->getText(node);
    return std::string(reinterpret_cast<const char *>(s->chars), s->len);
}

// Owns one parse for a test; error lines go to a capture and are dropped.
class Parsed
{
public:
    // Keeps its own copy of the source in m_text, which is declared before m_context, so it is
    // built first and destroyed last. The buffer handed to GenerateSyntaxTree therefore outlives
    // every later read through the context, GetTreeText included.
    explicit Parsed(const char *text, int mode = RV_PARSE_COMPILE)
        : m_text(text)
    {
        m_context = GenerateSyntaxTree(m_text.c_str(), mode);
    }
    // Runs even when parsing gave a null context; the NoTreeGivesNull test calls
    // CleanupSyntaxTree(NULL) directly as well.
    ~Parsed() { CleanupSyntaxTree(m_context); }
    SyntaxTreeContext *operator->() const { return m_context; }
    SyntaxTreeContext *get() const { return m_context; }

private:
    std::string m_text;
    SyntaxTreeContext *m_context;
};

// Each of the 96 names sits at the index equal to its token type, so this table is also the
// type-number map behind error rows. The five spot checks tie enum constants to those positions;
// for example, CLAUSE_END is entry 43.
TEST(FrontEndInterface, TokenNameTableMatchesTheVocabulary)
{
    const char *names[] = {
        "<invalid>", "<EOR>", "<DOWN>", "<UP>", "STATEMENT_CALL", "STATEMENT_DIM", "STATEMENT_DO",
        "STATEMENT_LOOP", "STATEMENT_WHILE", "STATEMENT_UNTIL", "STATEMENT_FOR", "STATEMENT_NEXT",
        "STATEMENT_SUB", "STATEMENT_FUNCTION", "STATEMENT_ENDSCRIPT", "STATEMENT_WEND", "STATEMENT_TO",
        "STATEMENT_STEP", "STATEMENT_EACH", "STATEMENT_IN", "STATEMENT_IF", "STATEMENT_THEN",
        "STATEMENT_ELSEIF", "STATEMENT_ELSE", "STATEMENT_SELECT", "STATEMENT_CASE",
        "STATEMENT_RANDOMIZE", "STATEMENT_GOTO", "STATEMENT_REM", "STATEMENT_IMPORT",
        "STATEMENT_DO_CONDITION", "STATEMENT_LOOP_CONDITION", "STATEMENT_SIMPLE_CALL",
        "STATEMENT_COMMENT", "STATEMENT_EXIT_SUB", "STATEMENT_EXIT_FUNCTION", "STATEMENT_EXIT_DO",
        "STATEMENT_EXIT_FOR", "STATEMENT_EXIT_WHILE", "STATEMENT_END_SELECT",
        "STATEMENT_END_FUNCTION", "STATEMENT_END_SUB", "STATEMENT_END_IF", "CLAUSE_END",
        "CLAUSE_CASE_ELSE", "CONST_NULL", "CONST_TRUE", "CONST_FALSE", "OPERATOR_ADD",
        "OPERATOR_SUB", "OPERATOR_MUL", "OPERATOR_DIV", "OPERATOR_INTDIV", "OPERATOR_EQU",
        "OPERATOR_MOD", "OPERATOR_EXP", "OPERATOR_OR", "OPERATOR_AND", "OPERATOR_NOT", "OPERATOR_LT",
        "OPERATOR_GT", "OPERATOR_NE", "OPERATOR_LET", "OPERATOR_GET", "AUX_SYMBOL_COMMA",
        "AUX_SYMBOL_DOT", "AUX_SYMBOL_LPARENTHESIS", "AUX_SYMBOL_RPARENTHESIS",
        "AUX_SYMBOL_LBRACKET", "AUX_SYMBOL_RBRACKET", "AUX_SYMBOL_LBRACE", "AUX_SYMBOL_RBRACE",
        "AUX_SYMBOL_AND", "AUX_SYMBOL_COLON", "AUX_TOKEN_NULL", "AUX_TOKEN_ARGUMENT_LIST",
        "AUX_TOKEN_TABLE_ITEM", "AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY", "AUX_TOKEN_CASE_CONDITIONS_LIST",
        "AUX_TOKEN_SENTENCE_SEPARATOR", "AUX_TOKEN_ERROR_PARSING", "STATEMENT_END", "COMMENT", "ID",
        "STRING", "FLOAT", "HEX_INT", "DEC_INT", "CHINESE_CHARACTER", "LETTER", "DIGIT", "EXPONENT",
        "HEX_DIGIT", "IGNORED", "COMMENT_BLOCK", "'EXIT'"};
    // Counting the initialiser at compile time means a name added or dropped without updating the
    // loop bound fails to build instead of reading past the table.
    static_assert(sizeof names / sizeof names[0] == 96, "96 token types");
    for (int type = 0; type < 96; ++type)
        EXPECT_STREQ(reinterpret_cast<const char *>(VUDIvidodParserTokenNames[type]), names[type])
            << "type " << type;
    EXPECT_EQ(STATEMENT_CALL, 4);
    EXPECT_EQ(CLAUSE_END, 43);
    EXPECT_EQ(AUX_SYMBOL_COLON, 73);
    EXPECT_EQ(STATEMENT_END, 81);
    EXPECT_EQ(COMMENT_BLOCK, 94);
}

TEST(FrontEndInterface, NoTreeGivesNullAndOtherModesStillLex)
{
    EXPECT_EQ(ParseText("", 0).tree, "NULL");
    CleanupSyntaxTree(NULL);

    // Mode 2 still runs the lexer, so the stray '!' on the second line yields a lexer row, yet no
    // tree comes back.
    ParseOutcome two = ParseText("x = 1\n!", 2);
    EXPECT_EQ(two.tree, "NULL");
    EXPECT_EQ(two.errors, "Error 1:1:2:1:0:\n");
}

TEST(FrontEndInterface, ContextHoldsTheParse)
{
    // Two statements hang under a made root of type 0 whose text is nil. start is the first real
    // token, the name x, while tokenList also holds hidden tokens.
    Parsed p("x = 1 ' c\ny = 2\n");
    ASSERT_NE(p.get(), nullptr);
    EXPECT_EQ(p->tree->getType(p->tree), 0u);
    EXPECT_EQ(Text(p->tree), "nil");
    ASSERT_NE(p->start, nullptr);
    EXPECT_EQ(p->start->getType(p->start), static_cast<ANTLR3_UINT32>(ID));
    // x, blank, =, blank, 1, blank, comment, line end, y, blank, =, blank, 2, line end
    EXPECT_EQ(p->tokenList->count, 14u);
}

TEST(FrontEndInterface, LinesOfTokenAndMadeNodes)
{
    Parsed p("Sub s()\nEnd Sub\nKeyPress 1\nDo\nx = 1\nLoop _\nWhile y\n"
             "Select Case x\nEnd Select\n");
    ASSERT_NE(p.get(), nullptr);
    pANTLR3_BASE_TREE sub = Child(p->tree, 0);
    EXPECT_EQ(sub->getLine(sub), 1u);
    pANTLR3_BASE_TREE args = Child(sub, 1);
    EXPECT_EQ(args->getType(args), static_cast<ANTLR3_UINT32>(AUX_TOKEN_ARGUMENT_LIST));
    EXPECT_EQ(args->getLine(args), 0u); // made, no children

    pANTLR3_BASE_TREE call = Child(p->tree, 1);
    EXPECT_EQ(call->getType(call), static_cast<ANTLR3_UINT32>(STATEMENT_SIMPLE_CALL));
    EXPECT_EQ(call->getLine(call), 3u); // the name's line

    pANTLR3_BASE_TREE loop = Child(p->tree, 2);
    EXPECT_EQ(Text(loop), "STATEMENT_DO");
    EXPECT_EQ(loop->getLine(loop), 7u); // the bottom condition's line

    pANTLR3_BASE_TREE select = Child(p->tree, 3);
    pANTLR3_BASE_TREE caseElse = Child(select, 1);
    EXPECT_EQ(Text(caseElse), "STATEMENT_CASE");
    EXPECT_EQ(caseElse->getLine(caseElse), 0u);
}

TEST(FrontEndInterface, TreeTextUpToTheSeparator)
{
    // GetTreeText returns source from the node's token up to the next statement separator,
    // including the token itself when the flag is 1 and excluding it when 0. The colon ends the
    // KeyPress text, while the first line keeps its comment because only the line end ends it.
    Parsed p("Delay 10 ' wait\nKeyPress 65, 1 : Beep\n");
    ASSERT_NE(p.get(), nullptr);
    pANTLR3_BASE_TREE second = Child(Child(p->tree, 1), 0); // the KeyPress name
    EXPECT_STREQ(GetTreeText(p.get(), second, 1), "KeyPress 65, 1 ");
    EXPECT_STREQ(GetTreeText(p.get(), second, 0), " 65, 1 ");
    pANTLR3_BASE_TREE first = Child(Child(p->tree, 0), 0);
    EXPECT_STREQ(GetTreeText(p.get(), first, 1), "Delay 10 ' wait");

    Parsed made("Beep\nImport File\n");
    ASSERT_NE(made.get(), nullptr);
    pANTLR3_BASE_TREE call = Child(made->tree, 0);
    // Made nodes and missing-token nodes have no source span, so both give nullptr.
    EXPECT_EQ(GetTreeText(made.get(), call, 1), nullptr); // made node
    pANTLR3_BASE_TREE missing = Child(Child(made->tree, 1), 0);
    EXPECT_EQ(Text(missing), "<missing STRING>");
    EXPECT_EQ(GetTreeText(made.get(), missing, 0), nullptr);

    Parsed last("x = 1 + 2", 0); // no separator: the text runs to the end
    ASSERT_NE(last.get(), nullptr);
    EXPECT_STREQ(GetTreeText(last.get(), last->tree, 0), " 1 + 2");
}

TEST(FrontEndInterface, FlagsAreSetPerParse)
{
    // Set before parsing to show that each parse resets the one-line-If flag rather than
    // inheriting it. The compile flag follows the mode passed in.
    g_bIsInLineModeIfScope = 1;
    {
        Parsed p("x = 1\n");
        EXPECT_EQ(g_bIsCompileMode, 1);
        EXPECT_EQ(g_bIsInLineModeIfScope, 0);
    }
    {
        Parsed p("If x Then y\n");
        EXPECT_EQ(g_bIsInLineModeIfScope, 0);
    }
    {
        Parsed p("x = 1\n", RV_PARSE_LINE);
        EXPECT_EQ(g_bIsCompileMode, 0);
    }
}

TEST(FrontEndInterface, DeepNestingIsAnOrdinarySyntaxError)
{
    // 100 levels parse cleanly. At 20000 levels, parentheses, signs, Do blocks and one-line Ifs
    // must each surface as ordinary error rows while a tree is still returned.
    const int levels[] = {100, 20000};
    for (int n : levels) {
        std::string parens = "x = " + std::string(n, '(') + "1" + std::string(n, ')') + "\n";
        std::string signs = "x = " + std::string(n, '-') + "1\n";
        std::string loops;
        for (int i = 0; i < n; ++i)
            loops += "Do\n";
        for (int i = 0; i < n; ++i)
            loops += "Loop\n";
        std::string ifs;
        for (int i = 0; i < n; ++i)
            ifs += "If x Then ";
        ifs += "y\n";

        for (const std::string *text : {&parens, &signs, &loops, &ifs}) {
            for (int mode = 0; mode <= 1; ++mode) {
                if (mode == 1 && text == &loops)
                    continue; // line mode reads the first line only
                ParseOutcome r = ParseText(*text, mode);
                if (n == 100) {
                    EXPECT_EQ(r.errors, "") << mode << " " << text->substr(0, 40);
                } else {
                    EXPECT_NE(r.errors, "") << mode << " " << text->substr(0, 40);
                    EXPECT_NE(r.tree, "NULL");
                }
            }
        }
    }
}

} // namespace
