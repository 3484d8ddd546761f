#pragma once
// Script lines whose backslashes a run reads as escapes (C:\temp\new types a
// Tab and a Return) while their rows show them as they stand.

namespace VelmarLua {
class CMacro;
}
class QWidget;

enum LONE_BACKSLASH_ANSWER {
    LONE_BACKSLASH_NONE = 0,  // nothing to ask, or asked before
    LONE_BACKSLASH_RUN = 1,   // asked; run the file as it now is
    LONE_BACKSLASH_STOP = 2   // asked; no run
};

// Before the first run of a script in this session: when lines of its file
// read otherwise than their rows show, the user is told and may have them
// doubled and the file saved (the only way the file changes here). Asked
// once per script, unless the user cancels.
LONE_BACKSLASH_ANSWER AskLoneBackslashes(VelmarLua::CMacro* pMacro, QWidget* parent);
