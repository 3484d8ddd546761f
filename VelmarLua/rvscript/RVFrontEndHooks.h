/* Glue between the generated lexer/parser (C) and the front end around them. */
#ifndef RV_FRONT_END_HOOKS_H
#define RV_FRONT_END_HOOKS_H

#include <antlr3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Set by GenerateSyntaxTree before each parse; read while it runs. */
extern int g_bIsCompileMode;
extern int g_bIsInLineModeIfScope;
extern int g_bIsCompactParse;

/* The parser's token-name table, indexed by token type (0 to 95). */
extern pANTLR3_UINT8 VUDIvidodParserTokenNames[];

/* Writes one "Error ..." line for the recognizer's current exception. */
void RVDisplayRecognitionError(pANTLR3_BASE_RECOGNIZER recognizer, pANTLR3_UINT8 *tokenNames);

/* False once the parse has gone past the nesting bound; it stays false for
   the rest of the parse, so the parser unwinds instead of descending again. */
int RVDepthOk(ANTLR3_UINT32 depth);
void RVDepthReset(void);

/* Lexer: fails a byte that begins no token the way a failed character match
   fails, then hands everything else to the generated token rules. */
void RVLexerTokens(void *lexerCtx);
void RVLexerInstall(pANTLR3_LEXER lexer);

/* Lexer, inside a string at a backslash: true when an even run of
   backslashes begins here and the quote after it ends the string (it is
   followed by a byte other than a quote or a line end). */
int RVBackslashPairsClose(pANTLR3_INPUT_STREAM input);

/* Takes the tree of one top-level statement: the root's child (or children)
   in a whole parse; made into the compact tree at once in a compact parse. */
void RVTopLevelTree(pANTLR3_BASE_TREE_ADAPTOR adaptor, pANTLR3_BASE_TREE root, pANTLR3_BASE_TREE tree);

/* The same for one statement of a Sub or Function body: the routine's child
   (or children) in a whole parse; in a compact parse made compact at once and
   added to the routine's node when the routine is done. */
void RVBodyStatement(pANTLR3_BASE_TREE_ADAPTOR adaptor, pANTLR3_BASE_TREE routine, pANTLR3_BASE_TREE tree);

/* The same for one statement inside a block statement (If, For, Do, While,
   Select and their parts), and for one Case or ElseIf clause, which keeps it
   in its tree as before: nothing in a whole parse; in a compact parse the
   statement or clause is made compact at once and its tree left in place as
   a childless stand-in for the copy. */
void RVBlockStatement(pANTLR3_COMMON_TOKEN start, pANTLR3_BASE_TREE tree);

#ifdef __cplusplus
}
#endif

/* ---- used inside the grammar's actions and predicates ---- */

#define RV_BACKSLASH_PAIRS_CLOSE RVBackslashPairsClose(INPUT)

#define RV_LINE_IF_OFF     (g_bIsInLineModeIfScope == 0)
#define RV_LINE_IF_ON      (g_bIsInLineModeIfScope != 0)
#define RV_LINE_IF_ENTER() (g_bIsInLineModeIfScope = 1)
#define RV_LINE_IF_LEAVE() (g_bIsInLineModeIfScope = 0)

/* Off-channel tokens: kept on the hidden channel in a whole parse, dropped
   by the lexer in a compact parse, whose parser never sees them anyway. */
#define RV_HIDE()                       \
    do {                                \
        if (g_bIsCompactParse)          \
            SKIP();                     \
        else                            \
            LEXSTATE->channel = HIDDEN; \
    } while (0)

#define RV_TOP_LEVEL(root, tree)        RVTopLevelTree(ADAPTOR, (root), (tree))
#define RV_BODY_STATEMENT(root, tree)   RVBodyStatement(ADAPTOR, (root), (tree))
#define RV_BLOCK_STATEMENT(start, tree) RVBlockStatement((start), (tree))

/* Rule nesting bound: the follow-set stack holds one entry per active rule
   call, so its size is the recursion depth of the parser. Past the bound a
   rule fails with an ordinary syntax error (a failed predicate) instead of
   exhausting the stack. */
#define RV_MAX_RULE_DEPTH 3000
#define RV_DEPTH_OK       RVDepthOk(FOLLOWSTACK->size(FOLLOWSTACK))

/* The script must be used up: a token that begins no top-level item is a
   no-viable-alternative error at that token. */
#define RV_REQUIRE_EOF(r)                                        \
    do {                                                         \
        if (LA(1) != ANTLR3_TOKEN_EOF) {                         \
            CONSTRUCTEX();                                       \
            EXCEPTION->type = ANTLR3_NO_VIABLE_ALT_EXCEPTION;    \
            EXCEPTION->message = (void *)"";                     \
            EXCEPTION->name = (void *)ANTLR3_NO_VIABLE_ALT_NAME; \
            goto rule##r##Ex;                                    \
        }                                                        \
    } while (0)

#endif
