#include "SyntaxTree.h"

#include "CompactParse.h"
#include "FrontEndParse.h"
#include "VUDIvidodLexer.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <new>
#include <string>

extern "C" {
int g_bIsCompileMode = 1;
int g_bIsInLineModeIfScope = 0;
int g_bIsCompactParse = 0;
}

namespace
{

const ANTLR3_UINT32 kFirstNamedType = 4;
const ANTLR3_UINT32 kLastNamedType = 95;

// The generated token rules, run by RVLexerTokens once the first byte is known
// to begin a token.
void (*s_pfnGeneratedTokens)(void *) = NULL;

// Set when a parse first goes past the nesting bound.
int s_bDepthExceeded = 0;

// The runtime's resynchronisation, used until the nesting bound is passed.
void (*s_pfnRuntimeRecover)(pANTLR3_BASE_RECOGNIZER) = NULL;

// Past the nesting bound the rest of the script is skipped at once: every
// enclosing rule then fails at the end of input without searching again.
void ParserRecover(pANTLR3_BASE_RECOGNIZER recognizer)
{
    if (!s_bDepthExceeded) {
        s_pfnRuntimeRecover(recognizer);
        return;
    }
    pANTLR3_PARSER parser = static_cast<pANTLR3_PARSER>(recognizer->super);
    pANTLR3_INT_STREAM is = parser->tstream->istream;
    while (is->_LA(is, 1) != ANTLR3_TOKEN_EOF)
        is->consume(is);
}

// Bytes (after upper-casing) that can begin no token in the current mode.
bool BeginsNoToken(ANTLR3_UCHAR c)
{
    if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F))
        return true;
    switch (c) {
    case 0x21:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x3B:
    case 0x3F:
    case 0x40:
    case 0x60:
    case 0x7C:
    case 0x7E:
    case 0x7F:
    case 0x80:
    case 0xFF:
        return true;
    default:
        break;
    }
    if (c > 0xFF)
        return false; // end of input and anything outside the byte range
    if (g_bIsCompileMode && ((c >= 0x81 && c <= 0xDF) || (c >= 0xF0 && c <= 0xFE)))
        return true;
    return false;
}

// Trial parses (backtracking) build no tree, yet every rule still asks for
// its nil root. They all get one shared node instead of a fresh one each.
pANTLR3_RECOGNIZER_SHARED_STATE s_pParserState = NULL;
void *(*s_pfnRuntimeNilNode)(pANTLR3_BASE_TREE_ADAPTOR) = NULL;
pANTLR3_BASE_TREE s_pTrialNil = NULL;

void *NilNode(pANTLR3_BASE_TREE_ADAPTOR adaptor)
{
    if (s_pParserState != NULL && s_pParserState->backtracking > 0) {
        if (s_pTrialNil == NULL)
            s_pTrialNil = static_cast<pANTLR3_BASE_TREE>(s_pfnRuntimeNilNode(adaptor));
        else if (s_pTrialNil->children != NULL)
            s_pTrialNil->children->clear(s_pTrialNil->children);
        return s_pTrialNil;
    }
    return s_pfnRuntimeNilNode(adaptor);
}

} // namespace

extern "C" void RVLexerTokens(void *lexerCtx)
{
    pVUDIvidodLexer ctx = static_cast<pVUDIvidodLexer>(lexerCtx);
    pANTLR3_LEXER lexer = ctx->pLexer;
    pANTLR3_INT_STREAM is = lexer->input->istream;
    ANTLR3_UCHAR c = is->_LA(is, 1);
    if (c != ANTLR3_CHARSTREAM_EOF && BeginsNoToken(c)) {
        // A character match that cannot succeed: recognition error at this
        // byte, which the match drops; the lexer's recovery drops the next.
        lexer->matchc(lexer, c ^ 0x100);
        return;
    }
    s_pfnGeneratedTokens(lexerCtx);
}

extern "C" void RVLexerInstall(pANTLR3_LEXER lexer)
{
    if (lexer->mTokens != RVLexerTokens) {
        s_pfnGeneratedTokens = lexer->mTokens;
        lexer->mTokens = RVLexerTokens;
    }
}

extern "C" int RVDepthOk(ANTLR3_UINT32 depth)
{
    if (!s_bDepthExceeded && depth >= RV_MAX_RULE_DEPTH)
        s_bDepthExceeded = 1;
    return !s_bDepthExceeded;
}

extern "C" void RVDepthReset(void)
{
    s_bDepthExceeded = 0;
}

extern "C" int RVBackslashPairsClose(pANTLR3_INPUT_STREAM input)
{
    // Only where a run begins: a run read byte by byte stays so to its end.
    const ANTLR3_UINT8 *next = static_cast<const ANTLR3_UINT8 *>(input->nextChar);
    if (next > static_cast<const ANTLR3_UINT8 *>(input->data) && next[-1] == '\\')
        return 0;
    pANTLR3_INT_STREAM is = input->istream;
    ANTLR3_INT32 after = 1;
    while (is->_LA(is, after) == '\\')
        ++after;
    const ANTLR3_INT32 run = after - 1;
    if (run == 0 || run % 2 != 0 || is->_LA(is, after) != '"')
        return 0;
    const ANTLR3_UCHAR c = is->_LA(is, after + 1);
    return c != '"' && c != '\r' && c != '\n' && c != ANTLR3_CHARSTREAM_EOF;
}

extern "C" void RVDisplayRecognitionError(pANTLR3_BASE_RECOGNIZER recognizer,
                                          pANTLR3_UINT8 *tokenNames)
{
    pANTLR3_EXCEPTION ex = recognizer->state->exception;
    if (ex == NULL)
        return;
    const char *name = "";
    if (tokenNames != NULL && ex->expecting >= kFirstNamedType && ex->expecting <= kLastNamedType)
        name = reinterpret_cast<const char *>(tokenNames[ex->expecting]);
    char line[512];
    // A line longer than the buffer is cut; the reader needs only its fields.
    (void)std::snprintf(line, sizeof line, "Error %d:%d:%d:%d:%d:%s\n", static_cast<int>(recognizer->type),
                        static_cast<int>(ex->type), static_cast<int>(ex->line),
                        static_cast<int>(ex->charPositionInLine) + 1, static_cast<int>(ex->expecting), name);
    // A compact parse lexes as it goes: its error lines wait until the end,
    // the lexical ones first, as in a whole parse.
    if (!RVCompactTakeErrorLine(recognizer->type == ANTLR3_TYPE_PARSER, line))
        (void)std::fputs(line, stderr); // the only channel there is; the parse counts the error anyway
}

SyntaxTreeContext *RVOpenParse(const char *text, int mode, int compact)
{
    SyntaxTreeContext *context = new (std::nothrow) SyntaxTreeContext();
    if (context == NULL)
        return NULL;

    g_bIsInLineModeIfScope = 0;
    RVDepthReset();
    g_bIsCompileMode = mode == RV_PARSE_COMPILE ? 1 : 0;
    g_bIsCompactParse = compact ? 1 : 0;

    context->input = antlr3StringStreamNew(
        reinterpret_cast<pANTLR3_UINT8>(const_cast<char *>(text)), ANTLR3_ENC_8BIT,
        static_cast<ANTLR3_UINT32>(std::strlen(text)),
        reinterpret_cast<pANTLR3_UINT8>(const_cast<char *>("VUDIvidod")));
    if (context->input == NULL) {
        CleanupSyntaxTree(context);
        return NULL;
    }
    context->input->setUcaseLA(context->input, ANTLR3_TRUE);

    context->lexer = VUDIvidodLexerNew(context->input);
    if (context->lexer == NULL) {
        CleanupSyntaxTree(context);
        return NULL;
    }
    RVLexerInstall(context->lexer->pLexer);
    // The end-of-input token sits before the first byte of its line.
    context->lexer->pLexer->rec->state->tokSource->eofToken.setCharPositionInLine(
        &context->lexer->pLexer->rec->state->tokSource->eofToken, -1);

    context->tokenStream =
        antlr3CommonTokenStreamSourceNew(1025, TOKENSOURCE(context->lexer));
    if (context->tokenStream == NULL) {
        CleanupSyntaxTree(context);
        return NULL;
    }

    context->parser = VUDIvidodParserNew(context->tokenStream);
    if (context->parser == NULL) {
        CleanupSyntaxTree(context);
        return NULL;
    }
    // Both hooks are in place before the first token is pulled.
    context->lexer->pLexer->rec->displayRecognitionError = RVDisplayRecognitionError;
    context->parser->pParser->rec->displayRecognitionError = RVDisplayRecognitionError;
    if (context->parser->pParser->rec->recover != ParserRecover) {
        s_pfnRuntimeRecover = context->parser->pParser->rec->recover;
        context->parser->pParser->rec->recover = ParserRecover;
    }

    pANTLR3_BASE_TREE_ADAPTOR adaptor = context->parser->adaptor;
    if (adaptor->nilNode != NilNode) {
        s_pfnRuntimeNilNode = adaptor->nilNode;
        adaptor->nilNode = NilNode;
    }
    s_pParserState = context->parser->pParser->rec->state;
    s_pTrialNil = NULL;
    return context;
}

void RVRunParse(SyntaxTreeContext *context, int mode)
{
    if (mode == RV_PARSE_COMPILE) {
        VUDIvidodParser_start_return r = context->parser->start(context->parser);
        context->start = r.start;
        context->stop = r.stop;
        context->tree = r.tree;
    } else if (mode == RV_PARSE_LINE) {
        VUDIvidodParser_scriptLine_return r = context->parser->scriptLine(context->parser);
        context->start = r.start;
        context->stop = r.stop;
        context->tree = r.tree;
    }
}

void RVCloseParse(void)
{
    s_pParserState = NULL;
    s_pTrialNil = NULL;
}

void RVForgetTrialNil(void)
{
    s_pTrialNil = NULL;
}

SyntaxTreeContext *GenerateSyntaxTree(const char *text, int mode)
{
    if (text == NULL)
        return NULL;
    if ((mode & RV_PARSE_COMPACT) != 0 && (mode & ~RV_PARSE_COMPACT) == RV_PARSE_COMPILE)
        return GenerateCompactSyntaxTree(text);
    mode &= ~RV_PARSE_COMPACT;
    RVForgetCompactOutcome();

    SyntaxTreeContext *context = RVOpenParse(text, mode, 0);
    if (context == NULL)
        return NULL;
    RVRunParse(context, mode);
    RVCloseParse();
    context->tokenList = context->tokenStream->getTokens(context->tokenStream);

    if (context->tree == NULL) {
        CleanupSyntaxTree(context);
        return NULL;
    }
    return context;
}

void CleanupSyntaxTree(SyntaxTreeContext *context)
{
    if (context == NULL)
        return;
    if (context->parser != NULL)
        context->parser->free(context->parser);
    if (context->tokenStream != NULL)
        context->tokenStream->free(context->tokenStream);
    if (context->lexer != NULL)
        context->lexer->free(context->lexer);
    if (context->input != NULL)
        context->input->close(context->input);
    context->start = NULL;
    context->stop = NULL;
    context->tree = NULL;
    context->compactTree = NULL;
    delete static_cast<RVCompactStore *>(context->compactStore);
    delete static_cast<std::list<std::string> *>(context->texts);
    delete context;
}

const char *GetTreeText(SyntaxTreeContext *context, pANTLR3_BASE_TREE node, int flag)
{
    if (context == NULL || node == NULL || context->tokenList == NULL || context->input == NULL)
        return NULL;
    pANTLR3_COMMON_TOKEN token = node->getToken(node);
    if (token == NULL)
        return NULL;

    const char *textBegin = reinterpret_cast<const char *>(context->input->data);
    const char *textEnd = textBegin + context->input->sizeBuf;
    const char *tokenStart = reinterpret_cast<const char *>(token->getStartIndex(token));
    const char *tokenStop = reinterpret_cast<const char *>(token->getStopIndex(token));
    // Made nodes and tokens the parser assumed during recovery have no place
    // in the text.
    if (tokenStart < textBegin || tokenStart > textEnd || tokenStop + 1 < tokenStart ||
        tokenStop + 1 > textEnd)
        return NULL;

    const char *end = textEnd;
    pANTLR3_VECTOR list = context->tokenList;
    for (ANTLR3_UINT32 i = token->getTokenIndex(token); i < list->count; ++i) {
        pANTLR3_COMMON_TOKEN t = static_cast<pANTLR3_COMMON_TOKEN>(list->get(list, i));
        ANTLR3_UINT32 type = t->getType(t);
        if (type == STATEMENT_END || type == AUX_SYMBOL_COLON) {
            end = reinterpret_cast<const char *>(t->getStartIndex(t));
            break;
        }
    }
    const char *begin = flag != 0 ? tokenStart : tokenStop + 1;
    if (end < begin)
        end = begin;

    auto *texts = static_cast<std::list<std::string> *>(context->texts);
    if (texts == NULL) {
        texts = new std::list<std::string>();
        context->texts = texts;
    }
    texts->emplace_back(begin, end);
    return texts->back().c_str();
}
