// One-line rendering of a syntax tree: NAME:text, children in parentheses.
#ifndef RVSCRIPT_SYNTAX_TREE_PRINTER_H
#define RVSCRIPT_SYNTAX_TREE_PRINTER_H

#include <string>

#include <antlr3.h>

// "(NAME:text child child ...)" for a node with children, "NAME:text" for a
// leaf; NAME from VUDIvidodParserTokenNames. Line breaks inside a node text are
// written as \r and \n so that the result stays on one line. NULL gives "NULL".
std::string PrintSyntaxTree(pANTLR3_BASE_TREE tree);

#endif
