// Inside the front end: the steps of one parse that the whole parse
// (SyntaxTree.cpp) and the compact parse (CompactParse.cpp) share.
#ifndef RVSCRIPT_FRONT_END_PARSE_H
#define RVSCRIPT_FRONT_END_PARSE_H

#include "SyntaxTree.h"

// A context with its input, lexer, token stream and parser made and the
// front end's hooks installed, for a parse in mode (compact when compact is
// not 0); NULL when something could not be made.
SyntaxTreeContext *RVOpenParse(const char *text, int mode, int compact);
// Runs the mode's entry rule; its start, stop and tree go to the context.
void RVRunParse(SyntaxTreeContext *context, int mode);
// After the entry rule has returned.
void RVCloseParse(void);
// The shared nil root of the trial parses belongs to the node factory in
// use: it is forgotten when that factory is replaced.
void RVForgetTrialNil(void);

// Takes an error line while a compact parse runs (not 0 then): it holds its
// lines until the end.
extern "C" int RVCompactTakeErrorLine(int parser, const char *line);
// A new parse: the bound and peak of the last compact parse are forgotten.
void RVForgetCompactOutcome(void);

#endif
