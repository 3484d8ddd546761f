grammar VUDIvidod;

options {
    language = C;
    output = AST;
    ASTLabelType = pANTLR3_BASE_TREE;
    // Token numbers are fixed by VUDIvidodVocab.tokens: the node types of the
    // tree and the names of the error lines depend on them.
    tokenVocab = VUDIvidodVocab;
}

@parser::includes {
#include "RVFrontEndHooks.h"
}

@lexer::includes {
#include "RVFrontEndHooks.h"
}

@parser::apifuncs {
    RECOGNIZER->displayRecognitionError = RVDisplayRecognitionError;
}

@lexer::apifuncs {
    RECOGNIZER->displayRecognitionError = RVDisplayRecognitionError;
}

// ---------------------------------------------------------------------------
// Program structure (compile mode)

start
    :   ( s=statementWithNonNestingBlock! { RV_TOP_LEVEL(root_0, $s.tree); } )*
        { RV_REQUIRE_EOF(start); }
    ;

statementWithNonNestingBlock
    :   statement
    |   nonNestingBlockStatement
    ;

statement
    :   simpleStatement statementSeparator!
    |   blockStatement statementSeparator!
    ;

simpleStatement
    :   dimStatement
    |   (reference OPERATOR_EQU) => assignmentStatement
    |   callStatement
    |   randomizeStatement
    |   gotoStatement
    |   remStatement
    |   exitStatement
    |   endScriptStatement
    |   importStatement
    ;

blockStatement
    :   doStatement
    |   whileStatement
    |   forStatement
    |   ifStatement
    |   selectStatement
    |
    ;

nonNestingBlockStatement
    :   subStatement statementSeparator!
    |   functionStatement statementSeparator!
    ;

statementSeparator
    :   {RV_LINE_IF_OFF}?=> STATEMENT_END
    |   AUX_SYMBOL_COLON
    ;

// ---------------------------------------------------------------------------
// Simple statements

assignmentStatement
    :   reference OPERATOR_EQU^ expression
    ;

callStatement
    :   STATEMENT_CALL^ reference
    |   simpleCallStatement -> ^(STATEMENT_SIMPLE_CALL simpleCallStatement)
    ;

simpleCallStatement
options { memoize = true; }
    :   (ID AUX_SYMBOL_DOT callChainRest) => ID^ AUX_SYMBOL_DOT! callChainRest
    |   (ID expressionList?) => ID expressionList? -> ^(ID ^(AUX_SYMBOL_LPARENTHESIS expressionList?))
    |   ID AUX_SYMBOL_LPARENTHESIS expressionList? AUX_SYMBOL_RPARENTHESIS -> ^(ID ^(AUX_SYMBOL_LPARENTHESIS expressionList?))
    ;

// The rest of a dotted call chain; it only bounds the nesting.
callChainRest
    :   {RV_DEPTH_OK}? simpleCallStatement
    ;

dimStatement
    :   STATEMENT_DIM^ arrayDeclaration (AUX_SYMBOL_COMMA! arrayDeclaration)*
    ;

arrayDeclaration
    :   ID arrayDimensions? OPERATOR_EQU expression -> ^(ID arrayDimensions?) ^(OPERATOR_EQU ID expression)
    |   ID arrayDimensions? -> ^(ID arrayDimensions?)
    ;

arrayDimensions
    :   AUX_SYMBOL_LPARENTHESIS^ integerLiteral? (AUX_SYMBOL_COMMA! integerLiteral)* AUX_SYMBOL_RPARENTHESIS!
    ;

exitStatement
    :   e='EXIT' STATEMENT_DO -> ^(STATEMENT_EXIT_DO $e)
    |   e='EXIT' STATEMENT_FOR -> ^(STATEMENT_EXIT_FOR $e)
    |   e='EXIT' STATEMENT_WHILE -> ^(STATEMENT_EXIT_WHILE $e)
    |   e='EXIT' STATEMENT_SUB -> ^(STATEMENT_EXIT_SUB $e)
    |   e='EXIT' STATEMENT_FUNCTION -> ^(STATEMENT_EXIT_FUNCTION $e)
    ;

endScriptStatement
    :   STATEMENT_ENDSCRIPT
    ;

importStatement
    :   STATEMENT_IMPORT^ STRING
    ;

randomizeStatement
    :   STATEMENT_RANDOMIZE^ expression?
    ;

gotoStatement
    :   STATEMENT_GOTO^ ID
    ;

remStatement
    :   STATEMENT_REM^ ID
    ;

// ---------------------------------------------------------------------------
// Sub and Function

subStatement
    :   STATEMENT_SUB^ ID argumentList? statementSeparator!
        ( s=statement! { RV_BODY_STATEMENT(root_0, $s.tree); } )*
        CLAUSE_END! STATEMENT_SUB!
    ;

functionStatement
    :   STATEMENT_FUNCTION^ ID argumentList? statementSeparator!
        ( s=statement! { RV_BODY_STATEMENT(root_0, $s.tree); } )*
        CLAUSE_END! STATEMENT_FUNCTION!
    ;

argumentList
    :   AUX_SYMBOL_LPARENTHESIS (argument (AUX_SYMBOL_COMMA argument)*)? AUX_SYMBOL_RPARENTHESIS
        -> ^(AUX_TOKEN_ARGUMENT_LIST argument*)
    ;

argument
    :   ID
    ;

// ---------------------------------------------------------------------------
// Loops

doStatement
    :   STATEMENT_DO {RV_DEPTH_OK}? loopCondition statementSeparator
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )* STATEMENT_LOOP
        -> ^(STATEMENT_DO_CONDITION loopCondition statement*)
    |   STATEMENT_DO {RV_DEPTH_OK}? statementSeparator
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )* STATEMENT_LOOP
        (   loopCondition -> ^(STATEMENT_DO["STATEMENT_DO"] loopCondition statement*)
        |   -> ^(STATEMENT_DO_CONDITION CONST_TRUE statement*)
        )
    ;

loopCondition
    :   STATEMENT_WHILE! expression
    |   STATEMENT_UNTIL^ expression
    ;

whileStatement
    :   STATEMENT_WHILE^ {RV_DEPTH_OK}? expression statementSeparator!
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )* STATEMENT_WEND!
    ;

// ---------------------------------------------------------------------------
// Line mode (one line, blocks not paired)

scriptLine
    :   ( options { k = 1; } : singleLineStatements )?
        ( options { k = 1; } : commentStatement )?
        STATEMENT_END
        -> singleLineStatements? commentStatement? ^(AUX_TOKEN_SENTENCE_SEPARATOR STATEMENT_END)
    ;

// Never run: it lets the end of input follow a line's statements in the
// decisions of line mode, so that a line without its line break fails at the
// final match of scriptLine.
lineAtEndOfInput
    :   singleLineStatements EOF
    ;

singleLineStatements
    :   singleLineStatement moreSingleLineStatement*
    ;

moreSingleLineStatement
    :   AUX_SYMBOL_COLON singleLineStatement
        -> ^(AUX_TOKEN_SENTENCE_SEPARATOR AUX_SYMBOL_COLON) singleLineStatement
    |   AUX_SYMBOL_COLON ->
    ;

singleLineStatement
options { k = 2; }
    :   dimStatement
    |   (reference OPERATOR_EQU) => assignmentStatement
    |   callStatement
    |   randomizeStatement
    |   gotoStatement
    |   remStatement
    |   exitStatement
    |   endScriptStatement
    |   importStatement
    |   singleLineDoStatement
    |   singleLineWhileStatement
    |   singleLineForStatement
    |   singleLineIfStatement
    |   singleLineSelectStatment
    |   singleLineSubStatement
    |   singleLineEndStatement
    ;

commentStatement
    :   COMMENT -> ^(STATEMENT_COMMENT COMMENT)
    ;

singleLineDoStatement
    :   STATEMENT_DO loopCondition -> ^(STATEMENT_DO_CONDITION loopCondition)
    |   STATEMENT_DO
    |   STATEMENT_LOOP loopCondition -> ^(STATEMENT_LOOP_CONDITION loopCondition)
    |   STATEMENT_LOOP
    ;

singleLineWhileStatement
    :   STATEMENT_WHILE^ expression
    |   STATEMENT_WEND
    ;

// ---------------------------------------------------------------------------
// For loops (the two trial parses of each form keep their order here)

forStatement
    :   (STATEMENT_FOR generic_reference OPERATOR_EQU) =>
        STATEMENT_FOR {RV_DEPTH_OK}? generic_reference OPERATOR_EQU b=expression STATEMENT_TO e=expression
        (STATEMENT_STEP s=expression)? statementSeparator
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )* STATEMENT_NEXT
        -> ^(STATEMENT_TO generic_reference $b $e ^(STATEMENT_STEP $s)? statement*)
    |   (STATEMENT_FOR STATEMENT_EACH) =>
        STATEMENT_FOR! {RV_DEPTH_OK}? STATEMENT_EACH! ID (AUX_SYMBOL_COMMA^ ID)? STATEMENT_IN^ expression
        statementSeparator! ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )* STATEMENT_NEXT!
    |   STATEMENT_FOR^ {RV_DEPTH_OK}? expression statementSeparator!
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )* STATEMENT_NEXT!
    ;

singleLineForStatement
    :   (STATEMENT_FOR generic_reference OPERATOR_EQU) =>
        STATEMENT_FOR! generic_reference OPERATOR_EQU! expression STATEMENT_TO^ expression
        (STATEMENT_STEP^ expression)?
    |   (STATEMENT_FOR STATEMENT_EACH) =>
        STATEMENT_FOR! STATEMENT_EACH! ID (AUX_SYMBOL_COMMA^ ID)? STATEMENT_IN^ expression
    |   STATEMENT_FOR^ expression
    |   STATEMENT_NEXT
    ;

// ---------------------------------------------------------------------------
// If

ifStatement
options { memoize = true; }
    :   (STATEMENT_IF {RV_DEPTH_OK}? expression STATEMENT_THEN? statementSeparator statement* elseIf* elseRule? CLAUSE_END STATEMENT_IF) =>
        STATEMENT_IF^ {RV_DEPTH_OK}? expression STATEMENT_THEN!? statementSeparator!
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )*
        ( clause=elseIf { RV_BLOCK_STATEMENT($clause.start, $clause.tree); } )*
        elseRule? CLAUSE_END! STATEMENT_IF!
    |   STATEMENT_IF^ {RV_DEPTH_OK}? expression STATEMENT_THEN!
        { RV_LINE_IF_ENTER(); }
        statementsInLineModeIfSentence elseIf* elseRule?
        { RV_LINE_IF_LEAVE(); }
    ;

elseIf
    :   {RV_LINE_IF_OFF}?=> STATEMENT_ELSEIF^ expression STATEMENT_THEN!? ( options { greedy = true; } : inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )*
    |   {RV_LINE_IF_ON}?=> STATEMENT_ELSEIF^ expression STATEMENT_THEN!? statementsInLineModeIfSentence
    ;

elseRule
    :   {RV_LINE_IF_OFF}?=> STATEMENT_ELSE^ ( options { greedy = true; } : inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )*
    |   {RV_LINE_IF_ON}?=> STATEMENT_ELSE^ statementsInLineModeIfSentence
    ;

statementsInLineModeIfSentence
options { memoize = true; }
    :   ( simpleStatement | blockStatement )
        ( options { greedy = true; } : AUX_SYMBOL_COLON! ( simpleStatement | blockStatement ) )*
    ;

singleLineIfStatement
    :   STATEMENT_IF {RV_DEPTH_OK}? expression STATEMENT_THEN? t=singleLineStatements?
        ( options { greedy = true; } : STATEMENT_ELSE e=singleLineStatements )?
        -> ^(STATEMENT_IF expression $t? ^(STATEMENT_ELSE $e)?)
    |   STATEMENT_ELSEIF^ expression STATEMENT_THEN!?
    |   STATEMENT_ELSE
    ;

// ---------------------------------------------------------------------------
// Select Case

selectStatement
    :   STATEMENT_SELECT^ {RV_DEPTH_OK}? STATEMENT_CASE! expression statementSeparator!+
        ( clause=caseRule { RV_BLOCK_STATEMENT($clause.start, $clause.tree); } )*
        caseElse CLAUSE_END! STATEMENT_SELECT!
    ;

caseRule
    :   STATEMENT_CASE expression (AUX_SYMBOL_COMMA expression)* statementSeparator
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )*
        -> ^(STATEMENT_CASE ^(AUX_TOKEN_CASE_CONDITIONS_LIST expression+) statement*)
    ;

caseElse
    :   STATEMENT_CASE STATEMENT_ELSE statementSeparator
        ( inner=statement { RV_BLOCK_STATEMENT($inner.start, $inner.tree); } )*
        -> ^(STATEMENT_CASE CLAUSE_CASE_ELSE statement*)
    |   -> ^(STATEMENT_CASE CLAUSE_CASE_ELSE)
    ;

singleLineSelectStatment
    :   STATEMENT_SELECT^ STATEMENT_CASE! expression
    |   STATEMENT_CASE^ expression (AUX_SYMBOL_COMMA! expression)*
    |   STATEMENT_CASE STATEMENT_ELSE -> ^(STATEMENT_CASE CLAUSE_CASE_ELSE)
    ;

singleLineSubStatement
    :   STATEMENT_SUB^ ID argumentList?
    |   STATEMENT_FUNCTION^ ID argumentList?
    ;

singleLineEndStatement
    :   CLAUSE_END! singleLineEndStatementSuffix
    ;

singleLineEndStatementSuffix
    :   STATEMENT_IF -> STATEMENT_END_IF
    |   STATEMENT_SELECT -> STATEMENT_END_SELECT
    |   STATEMENT_SUB -> STATEMENT_END_SUB
    |   STATEMENT_FUNCTION -> STATEMENT_END_FUNCTION
    ;

// ---------------------------------------------------------------------------
// Expressions

expression
    :   tableDefinition
    |   logicalOrExpression
    ;

logicalOrExpression
    :   logicalAndExpression (OPERATOR_OR^ logicalAndExpression)*
    ;

logicalAndExpression
    :   logicalNotExpression (OPERATOR_AND^ logicalNotExpression)*
    ;

logicalNotExpression
    :   OPERATOR_NOT^ comparisionExpression
    |   comparisionExpression
    ;

comparisionExpression
    :   concateExpression
        ((OPERATOR_EQU^ | OPERATOR_LT^ | OPERATOR_GT^ | OPERATOR_NE^ | OPERATOR_LET^ | OPERATOR_GET^) concateExpression)*
    ;

concateExpression
    :   additiveExpression (AUX_SYMBOL_AND^ additiveExpression)*
    ;

additiveExpression
    :   modulusExpression ((OPERATOR_ADD^ | OPERATOR_SUB^) modulusExpression)*
    ;

modulusExpression
    :   divideExpression (OPERATOR_MOD^ divideExpression)*
    ;

divideExpression
    :   multiplicativeExpression
    ;

multiplicativeExpression
    :   exponentialExpression ((OPERATOR_MUL^ | OPERATOR_DIV^ | OPERATOR_INTDIV^) exponentialExpression)*
    ;

exponentialExpression
    :   unaryExpression (OPERATOR_EXP^ unaryExpression)*
    ;

unaryExpression
    :   (OPERATOR_ADD^ | OPERATOR_SUB^) {RV_DEPTH_OK}? unaryExpression
    |   primary
    ;

primary
    :   literal
    |   reference
    |   AUX_SYMBOL_LPARENTHESIS^ {RV_DEPTH_OK}? expression AUX_SYMBOL_RPARENTHESIS!
    ;

// ---------------------------------------------------------------------------
// References

reference
    :   generic_reference
    ;

generic_reference
    :   ID^ AUX_SYMBOL_DOT! {RV_DEPTH_OK}? generic_reference
    |   ID^ tableArguments+
    |   ID^ arguments?
    ;

tableArguments
    :   AUX_SYMBOL_LBRACKET^ {RV_DEPTH_OK}? expression AUX_SYMBOL_RBRACKET!
    ;

arguments
    :   AUX_SYMBOL_LPARENTHESIS^ {RV_DEPTH_OK}? expressionList? AUX_SYMBOL_RPARENTHESIS!
    ;

expressionList
    :   expression (AUX_SYMBOL_COMMA! expression)*
    ;

// ---------------------------------------------------------------------------
// Literals and tables

literal
    :   booleanLiteral
    |   integerLiteral
    |   FLOAT
    |   STRING
    |   CONST_NULL
    ;

booleanLiteral
    :   CONST_TRUE | CONST_FALSE
    ;

integerLiteral
    :   HEX_INT | DEC_INT
    ;

tableDefinition
    :   AUX_SYMBOL_LBRACE^ {RV_DEPTH_OK}? tableItemDefinition (AUX_SYMBOL_COMMA! tableItemDefinition)* AUX_SYMBOL_RBRACE!
    ;

tableItemDefinition
    :   tableKeyDefinition AUX_SYMBOL_COLON expression
        -> ^(AUX_TOKEN_TABLE_ITEM tableKeyDefinition expression)
    |   expression -> ^(AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY expression)
    ;

tableKeyDefinition
    :   literal
    |   ID
    ;

// ---------------------------------------------------------------------------
// Lexer

// Keywords and symbols: fixed texts. Listed before ID so that a whole word
// that spells a keyword is that keyword.

STATEMENT_CALL : 'CALL' ;
STATEMENT_DIM : 'DIM' ;
STATEMENT_DO : 'DO' ;
STATEMENT_LOOP : 'LOOP' ;
STATEMENT_WHILE : 'WHILE' ;
STATEMENT_UNTIL : 'UNTIL' ;
STATEMENT_FOR : 'FOR' ;
STATEMENT_NEXT : 'NEXT' ;
STATEMENT_SUB : 'SUB' ;
STATEMENT_FUNCTION : 'FUNCTION' ;
STATEMENT_ENDSCRIPT : 'ENDSCRIPT' ;
STATEMENT_WEND : 'WEND' ;
STATEMENT_TO : 'TO' ;
STATEMENT_STEP : 'STEP' ;
STATEMENT_EACH : 'EACH' ;
STATEMENT_IN : 'IN' ;
STATEMENT_IF : 'IF' ;
STATEMENT_THEN : 'THEN' ;
STATEMENT_ELSEIF : 'ELSEIF' ;
STATEMENT_ELSE : 'ELSE' ;
STATEMENT_SELECT : 'SELECT' ;
STATEMENT_CASE : 'CASE' ;
STATEMENT_RANDOMIZE : 'RANDOMIZE' ;
STATEMENT_GOTO : 'GOTO' ;
STATEMENT_REM : 'REM' ;
STATEMENT_IMPORT : 'IMPORT' ;
T__95 : 'EXIT' ;
CLAUSE_END : 'END' ;
CONST_NULL : 'NULL' ;
CONST_TRUE : 'TRUE' ;
CONST_FALSE : 'FALSE' ;
OPERATOR_ADD : '+' ;
OPERATOR_SUB : '-' ;
OPERATOR_MUL : '*' ;
OPERATOR_DIV : '/' ;
OPERATOR_INTDIV : '\\' ;
OPERATOR_EQU : '=' ;
OPERATOR_MOD : 'MOD' ;
OPERATOR_EXP : '^' ;
OPERATOR_OR : 'OR' ;
OPERATOR_AND : 'AND' ;
OPERATOR_NOT : 'NOT' ;
OPERATOR_LT : '<' ;
OPERATOR_GT : '>' ;
OPERATOR_NE : '<>' ;
OPERATOR_LET : '<=' ;
OPERATOR_GET : '>=' ;
AUX_SYMBOL_COMMA : ',' ;
AUX_SYMBOL_DOT : '.' ;
AUX_SYMBOL_LPARENTHESIS : '(' ;
AUX_SYMBOL_RPARENTHESIS : ')' ;
AUX_SYMBOL_LBRACKET : '[' ;
AUX_SYMBOL_RBRACKET : ']' ;
AUX_SYMBOL_LBRACE : '{' ;
AUX_SYMBOL_RBRACE : '}' ;
// "&H" and a hex digit begin a hexadecimal number; any other "&" stands alone.
AUX_SYMBOL_AND
    :   '&' ( ( 'H' HEX_DIGIT ) => 'H' HEX_DIGIT+ { $type = HEX_INT; } )?
    ;
AUX_SYMBOL_COLON : ':' ;

STATEMENT_END
    :   '\r' '\n' | '\n' | '\r'
    ;

COMMENT
    :   ( '\'' | '//' ) ~( '\n' | '\r' )*
        { if (g_bIsCompileMode) RV_HIDE(); }
    ;

ID
    :   ( LETTER | '_' | CHINESE_CHARACTER )
        ( LETTER | DIGIT | '_' | CHINESE_CHARACTER )*
    ;

// An even run of backslashes before the closing quote is read in pairs, as
// the compiled Lua reads it: "\\" is one backslash and ends there.
STRING
    :   '"'
        (   {RV_BACKSLASH_PAIRS_CLOSE}?=> '\\' ( options { greedy = true; } : '\\' '\\' )* '\\'
        |   '""'
        |   '\\"'
        |   ~( '"' | '\r' | '\n' )
        )*
        '"'
    ;

FLOAT
    :   '.' DIGIT+ EXPONENT?
    |   DIGIT+ '.' DIGIT+ EXPONENT?
    |   DIGIT+ EXPONENT
    ;

// Made by AUX_SYMBOL_AND; never chosen on its own.
fragment
HEX_INT
    :   '&H' HEX_DIGIT+
    ;

DEC_INT
    :   DIGIT+
    ;

fragment
CHINESE_CHARACTER
    :   {g_bIsCompileMode}?=> '\u00E0'..'\u00EF' '\u0080'..'\u00BF' '\u0080'..'\u00BF'
    |   {!g_bIsCompileMode}?=> '\u0081'..'\u00FE' '\u0040'..'\u00FE'
    ;

fragment
LETTER
    :   'A'..'Z'
    ;

fragment
DIGIT
    :   '0'..'9'
    ;

fragment
EXPONENT
    :   'E' ( '+' | '-' )? DIGIT+
    ;

fragment
HEX_DIGIT
    :   '0'..'9' | 'A'..'F'
    ;

IGNORED
    :   ( ' ' | '\t' | '_' ( ' ' | '\t' )* ( '\r' '\n' | '\n' | '\r' ) )
        { RV_HIDE(); }
    ;

COMMENT_BLOCK
    :   '/*' ( options { greedy = false; } : . )* '*/'
        { RV_HIDE(); }
    ;
