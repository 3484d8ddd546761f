#pragma once
// Script lines whose backslashes a run reads as escapes (C:\temp\new types a
// Tab and a Return) while their rows show them as they stand.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace VelmarLua {
class CMacro;
class CMacroText;
}  // namespace VelmarLua
class QWidget;

enum LONE_BACKSLASH_ANSWER {
    LONE_BACKSLASH_NONE = 0,  // nothing to ask: no such line, or each answered before
    LONE_BACKSLASH_RUN = 1,   // asked; run the file as it now is
    LONE_BACKSLASH_STOP = 2   // asked; no run
};

// Before a run of a script: when lines of its file read otherwise than their
// rows show, the user is told of those not answered for yet and may have
// them doubled and the file saved (the only way the file changes here; a
// file another program changed meanwhile is asked about as a save asks), or
// run as they stand: those are not asked about again. A cancelled question
// answers nothing.
LONE_BACKSLASH_ANSWER AskLoneBackslashes(VelmarLua::CMacro* pMacro, QWidget* parent);

// The lines of a script text that a run reads otherwise than their rows show
// them, by their index among the text's lines, in order.
std::vector<size_t> LoneBackslashLines(const std::string& text);

// Of the script's LoneBackslashLines, those answered "No" in this session.
// They hold for the text they were kept with: once the text changes, only
// the editor, which knows where each row went, can keep them anew.
std::set<size_t> LoneBackslashesAnsweredNo(const VelmarLua::CMacroText& script);
void KeepLoneBackslashesAnsweredNo(const VelmarLua::CMacroText& script, const std::set<size_t>& lines);
